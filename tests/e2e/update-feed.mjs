// A release feed of our own for the update suites: the loopback HTTPS server of tests/feed (test
// CA made at start), minisign keys in a temporary folder, and an installer script that records
// the arguments it was started with.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, readFileSync, writeFileSync, renameSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SOURCE_DIR } from './support/harness.mjs';

export async function startFeed() {
  const dir = mkdtempSync(join(tmpdir(), 'hk-feed-'));
  const proc = spawn('/usr/bin/python3', [join(SOURCE_DIR, 'tests/feed/feed_server.py'), dir],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((res, rej) => {
    let out = '';
    proc.stdout.on('data', (b) => {
      out += b;
      const m = /listening (\d+)/.exec(out);
      if (m) res(Number(m[1]));
    });
    proc.on('exit', (code) => rej(new Error('feed server ended: ' + code)));
  });
  let routes = {};
  const publish = () => {
    writeFileSync(join(dir, 'routes.tmp'), JSON.stringify(routes));
    renameSync(join(dir, 'routes.tmp'), join(dir, 'routes.json'));
  };
  let files = 0;
  const feed = {
    dir,
    ca: join(dir, 'ca.pem'),
    url: (path) => `https://127.0.0.1:${port}${path}`,
    route(path, spec) {
      routes[path] = spec;
      publish();
    },
    // Serves `bytes` at `path`; `spec` adds status, chunks, chunk_delay, no_length.
    serveFile(path, bytes, spec = {}) {
      const name = 'file' + (files++);
      writeFileSync(join(dir, name), bytes);
      feed.route(path, { ...spec, body_file: name });
    },
    // The manifest at /latest.json for `version`, its package at /pkg.
    announce(version, signature, extra = {}) {
      feed.route('/latest.json', { body: JSON.stringify({
        version, ...extra,
        platforms: { 'linux-x86_64': { url: feed.url('/pkg'), signature } },
      }) });
    },
    requests() {
      const log = join(dir, 'requests.log');
      return existsSync(log) ? readFileSync(log, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [];
    },
    async stop() {
      proc.kill('SIGTERM');
      rmSync(dir, { recursive: true, force: true });
    },
  };
  return feed;
}

// A minisign key pair without a password. pubkey: Base64 of the public key file, as configured.
export function makeKey(dir, name) {
  const pub = join(dir, name + '.pub');
  const sec = join(dir, name + '.key');
  execFileSync('minisign', ['-G', '-W', '-f', '-p', pub, '-s', sec], { stdio: 'ignore' });
  return {
    pubkey: readFileSync(pub).toString('base64'),
    sign(bytes, comment = 'timestamp:1') {
      const file = join(dir, name + '-payload');
      writeFileSync(file, bytes);
      execFileSync('minisign', ['-S', '-s', sec, '-m', file, '-t', comment], { stdio: 'ignore' });
      return readFileSync(file + '.minisig').toString('base64');
    },
  };
}

// A shell installer that writes its arguments, one a line, to `argsFile`; padded to `size` bytes.
export function installerScript(argsFile, size = 0) {
  let s = `#!/bin/sh\nprintf '%s\\n' "$@" > '${argsFile}.tmp' && mv '${argsFile}.tmp' '${argsFile}'\n#`;
  if (s.length < size) s += 'x'.repeat(size - s.length - 1) + '\n';
  return Buffer.from(s);
}

// hk-testhost options that point the updater at `feed` with `key`.
export function updaterArgs(feed, key) {
  return ['--keyring', 'memory', '--update-endpoint', feed.url('/latest.json'),
    '--update-pubkey', key.pubkey, '--ca-file', feed.ca];
}
