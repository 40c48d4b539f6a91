// A private D-Bus session bus for a suite, so its notifications never reach another suite's
// daemon, and on it, when asked, a mock notification daemon (python3-dbusmock) whose received
// notifications can be read back.
//
//   startBus()                          -> { address, stop() }
//   startNotificationDaemon(address)    -> { received(), stop() }; received() lists
//                                          { app, title, body } of every Notify call so far

import { spawn, execFileSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';

async function stopProcess(proc) {
  if (proc.exitCode !== null || proc.signalCode !== null) return;
  const exited = new Promise((res) => proc.once('exit', res));
  proc.kill('SIGTERM');
  await exited;
}

export async function startBus() {
  const proc = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await new Promise((res, rej) => {
    let out = '';
    proc.stdout.on('data', (b) => {
      out += b;
      const nl = out.indexOf('\n');
      if (nl >= 0) res(out.slice(0, nl).trim());
    });
    proc.once('exit', (code) => rej(new Error('dbus-daemon exited with ' + code)));
  });
  return { address, stop: () => stopProcess(proc) };
}

const READ_CALLS = `
import dbus, json, sys
bus = dbus.bus.BusConnection(sys.argv[1])
mock = bus.get_object('org.freedesktop.Notifications', '/org/freedesktop/Notifications')
calls = mock.GetCalls(dbus_interface='org.freedesktop.DBus.Mock')
print(json.dumps([{'app': str(a[0]), 'title': str(a[3]), 'body': str(a[4])}
                  for (_, method, a) in calls if method == 'Notify']))
`;

function readNotifications(address) {
  const out = execFileSync('/usr/bin/python3', ['-c', READ_CALLS, address], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  return JSON.parse(out);
}

export async function startNotificationDaemon(address) {
  const proc = spawn('/usr/bin/python3', ['-m', 'dbusmock', '--template', 'notification_daemon'], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  for (let tries = 0; ; tries++) {
    try {
      readNotifications(address);
      break;
    } catch (e) {
      if (tries > 200) {
        await stopProcess(proc);
        throw new Error('the mock notification daemon did not come up');
      }
      await sleep(100);
    }
  }
  return { received: () => readNotifications(address), stop: () => stopProcess(proc) };
}
