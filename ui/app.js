(function () {
  'use strict';

  // The page of HoardKit: one strict-mode script in one function scope, ending with `boot()`.
  // Each section reads only what the sections above it define; a section's mutable state lives
  // in its closure and changes only through the functions it returns.
  //
  //   section          owns                                        reads
  //   Fixed tables     item kinds, platforms, colours, glyphs,     -
  //                    limits, timings, the sample register `DEMO`
  //   Pure helpers     dates, texts, `esc`, facts of an item       fixed tables
  //   Markup kit       `html` and its Markup type, `fill`, `on`,   helpers
  //                    `$`, the icon sets and the squares
  //   Host bridge      `invoke`, `openExternal`, `APP_VERSION`     -
  //   Notices          the toast and its timer, `copy`             -
  //   Register store   `PROJECTS`: loading, queries, changes       tables, helpers, bridge,
  //                                                                notices
  //   UI state         `state` and its setters                     -
  //   Stored settings  the settings in local storage               fixed tables
  //   Update findings  `UPD`                                       -
  //   Views            markup of the frame, the overviews, the     kit, store, UI state,
  //                    project view and the search results         findings, `APP_VERSION`
  //   Dialog layer     the scrim: show, close, the dialog head,    kit
  //                    the required fields of a form
  //   Frame            `render`, `renderMain`, navigation          views, UI state
  //   Watches          reminder and update checks, their timers    store, settings, findings,
  //                                                                frame, notices
  //   Dialogs          item, project, settings and update          everything above
  //                    dialogs, the lock screen
  //   Controls         the frame's handlers, set once on the root  frame, dialogs, UI state
  //   Start-up         `boot`, the page-wide keys                  everything above
  //
  // The dialogs sit below the watches because the settings and the update prompt start checks.

  // ===========================================================================
  // Fixed tables
  // ===========================================================================

  // Lookup tables keyed by register data carry no prototype, so a kind or
  // platform such as "constructor" is simply unknown.
  function table(entries) {
    return Object.freeze(Object.assign(Object.create(null), entries));
  }

  const TYPES = table({
    domain: 'Домен',
    registrar: 'Регистратор',
    hosting: 'Хостинг',
    account: 'Доступ',
    repo: 'Репозиторий',
    ssl: 'SSL',
    apikey: 'API-ключ',
    db: 'База данных',
    saas: 'Подписка',
    folder: 'Папки и пути',
    env: 'Окружение',
    dns: 'DNS',
    backup: 'Бэкап',
    channel: 'Канал связи',
    mail: 'Почта',
  });

  const BRANDVAR = table({
    telegram: '--tg',
    whatsapp: '--wa',
    slack: '--sl',
    discord: '--dc',
    email: '--em',
    signal: '--sg',
  });

  const PROJ_COLORS = ['#e8734a', '#4a90e2', '#7b61ff', '#2bb673', '#e5a823', '#d6457a', '#16a3b8', '#6b7a99'];

  // The colour forms the page offers: "#" and three or six hex digits. A project's colour goes
  // into inline styles, so any other stored value reads as the first colour of the choices.
  const COLOR_FORM = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i;

  const PROJ_GLYPHS = [
    ['domain', 'Сайт'],
    ['saas', 'Сервис'],
    ['repo', 'Код'],
    ['hosting', 'Сервер'],
    ['db', 'Данные'],
    ['folder', 'Папка'],
  ];

  const BASE_GROUPS = ['Клиенты', 'Свои продукты'];

  const BUCKETS = [
    { label: 'Критично', color: 'var(--p9)' },
    { label: 'На этой неделе', color: 'var(--p7)' },
    { label: 'В этом месяце', color: 'var(--p5)' },
  ];

  const MONTHS_SHORT = ['янв', 'фев', 'мар', 'апр', 'мая', 'июн', 'июл', 'авг', 'сен', 'окт', 'ноя', 'дек'];

  const MASK = '••••••••••••';
  const MONO_HINTS = ['ip', 'ssh', 'ns', 'imap', 'host', 'url', 'scope', 'port', 'локаль', 'сетев', 'бэкап', 'ссылк', 'username', 'номер', '.env', '@'];
  const CARRIED_KEYS = ['platform', 'members', 'note', 'time', 'unread', 'path'];

  const SEARCH_LIMIT = 200;

  const NOTIF_DEFAULT = { enabled: true, days: 14 };
  const DEADLINE_EVERY_MS = 3 * 60 * 60 * 1000;

  const UPD_DEFAULT = { auto: true };
  const UPD_FIRST_MS = 5000;
  const UPD_EVERY_MS = 6 * 60 * 60 * 1000;

  const DEMO = [
    {
      id: 'shop', name: 'lavka-chaya.ru', group: 'Клиенты', color: '#e8734a', glyph: 'domain',
      desc: 'Интернет-магазин чая · Next.js + Postgres', spend: '₽ 18 400', trend: [117, 99, 96],
      items: [
        { type: 'domain', name: 'lavka-chaya.ru', sub: 'ДоменПорт · автопродление вкл.', exp: '2026-11-27',
          fields: { 'Регистратор': 'ДоменПорт', 'Аккаунт': 'admin@lavka-chaya.ru', 'NS': 'ns1.hostpark.ru, ns2.hostpark.ru',
            'Автопродление': 'включено', 'Истекает': '2026-11-27' } },
        { type: 'folder', name: 'Папка проекта', sub: 'Локально, на NAS и в бэкапе', exp: null,
          path: 'D:\\Projects\\lavka-chaya',
          fields: { 'Локально': 'D:\\Projects\\lavka-chaya', 'Сетевая': '\\\\nas\\clients\\lavka-chaya',
            'Бэкап': 'E:\\Backup\\lavka-chaya' } },
        { type: 'hosting', name: 'VPS Хостпарк', sub: 'Хостпарк · 2 vCPU / 4 GB', exp: '2027-02-01',
          fields: { 'IP': '185.12.44.108', 'Панель': 'https://panel.hostpark.ru', 'SSH': 'deploy@185.12.44.108:22',
            'Оплачено до': '2027-02-01' } },
        { type: 'account', name: 'Админка магазина', sub: 'lavka-chaya.ru/admin', exp: null, secret: 'Kx7-mP2q-Rw9t-Lz4!',
          fields: { 'Логин': 'manager', 'URL': 'https://lavka-chaya.ru/admin', '2FA': 'код из приложения' } },
        { type: 'env', name: 'Продакшен', sub: 'Node · pm2', exp: null,
          fields: { 'Порт': '3000', 'Node': '20.11', 'Менеджер': 'pm2', 'Запуск': 'pm2 start ecosystem.config.js',
            '.env': '/var/www/lavka/.env' } },
        { type: 'repo', name: 'lavka-shop', sub: 'Свой Git-сервер · main', exp: null,
          fields: { 'Провайдер': 'git.studio.local', 'Ветка': 'main', 'CI': 'сборка на каждый push',
            'Деплой': 'по тегу из main' } },
        { type: 'ssl', name: '*.lavka-chaya.ru', sub: 'DV-сертификат', exp: '2026-12-04',
          fields: { 'Издатель': 'DV CA', 'Покрытие': 'wildcard', 'Истекает': '2026-12-04' } },
        { type: 'apikey', name: 'Платёжный шлюз', sub: 'ПэйГейт · боевой ключ', exp: null, secret: 'sk_live_4f9a2c7e1b8d3a6',
          fields: { 'Сервис': 'ПэйГейт', 'Среда': 'production', 'Scope': 'payments:write' } },
        { type: 'backup', name: 'Ночной бэкап БД', sub: 'pg_dump на NAS', exp: '2026-11-14',
          fields: { 'Куда': '\\\\nas\\backup\\lavka', 'График': 'ежедневно в 03:00', 'Хранить': '30 дней',
            'Последний': '2026-11-12 03:00' } },
        { type: 'channel', name: 'Лавка · рабочий чат', sub: 'Группа с заказчиком', exp: null,
          platform: 'telegram', members: 6, note: 'Согласовали баннер на главную', time: '13:20', unread: 0,
          fields: { 'Платформа': 'Telegram', 'Тип': 'группа', 'Ссылка': 'https://t.me/+Lk7dQw2xLavka',
            'Участников': '6', 'Назначение': 'задачи и согласования с заказчиком' } },
        { type: 'channel', name: 'LavkaOrdersBot', sub: 'Бот уведомлений о заказах', exp: null, secret: '7351:AAH_k2PzQm8Lw_Xn5',
          platform: 'telegram', members: 0, note: 'Новый заказ №1842 на 2 450 ₽', time: 'Пн', unread: 0,
          fields: { 'Платформа': 'Telegram', 'Тип': 'бот', 'Username': '@lavka_orders_bot',
            'Назначение': 'уведомления о новых заказах' } },
        { type: 'channel', name: 'Ольга Смирнова', sub: 'Владелец магазина', exp: null,
          platform: 'whatsapp', members: 0, note: 'Когда запустим новогоднюю акцию?', time: '14:59', unread: 2,
          fields: { 'Платформа': 'WhatsApp', 'Тип': 'контакт', 'Номер': '+7 900 123-45-67', 'Роль': 'заказчик' } },
      ],
    },
    {
      id: 'corp', name: 'stroymaster-nn.ru', group: 'Клиенты', color: '#4a90e2', glyph: 'domain',
      desc: 'Лендинг подрядчика · статический сайт', spend: '₽ 2 100', trend: [153, 156, 155],
      items: [
        { type: 'domain', name: 'stroymaster-nn.ru', sub: 'ДоменПорт · автопродление ВЫКЛЮЧЕНО', exp: '2026-11-19',
          fields: { 'Регистратор': 'ДоменПорт', 'Аккаунт': 'info@stroymaster-nn.ru', 'Автопродление': 'ВЫКЛЮЧЕНО',
            'Истекает': '2026-11-19' } },
        { type: 'folder', name: 'Папка проекта', sub: 'Исходники лендинга', exp: null,
          path: 'D:\\Projects\\stroymaster',
          fields: { 'Локально': 'D:\\Projects\\stroymaster', 'Бэкап': 'E:\\Backup\\stroymaster' } },
        { type: 'hosting', name: 'Статический хостинг', sub: 'Статика через CDN', exp: null,
          fields: { 'Провайдер': 'StaticHost', 'DNS': 'через CDN провайдера', 'Проект': 'stroymaster-landing' } },
        { type: 'dns', name: 'DNS-зона', sub: 'Записи stroymaster-nn.ru', exp: null,
          fields: { 'A @': '185.12.44.20', 'CNAME www': 'stroymaster-nn.ru', 'MX': 'mx.mailbox.example',
            'TXT': 'v=spf1 include:mailbox.example ~all' } },
        { type: 'mail', name: 'info@stroymaster-nn.ru', sub: 'Почта на домене', exp: null, secret: 'Mb7#qLr2vN9',
          fields: { 'Провайдер': 'Почтовый сервис', 'IMAP': 'imap.mailbox.example:993', 'Ящиков': '1' } },
        { type: 'channel', name: '#stroymaster', sub: 'Канал проекта', exp: null,
          platform: 'slack', members: 4, note: 'Правки по смете выложены', time: '15:06', unread: 0,
          fields: { 'Платформа': 'Slack', 'Тип': 'канал', 'Workspace': 'studio-team', 'Канал': '#stroymaster' } },
      ],
    },
    {
      id: 'crm', name: 'flowdesk.app', group: 'Свои продукты', color: '#7b61ff', glyph: 'saas',
      desc: 'Своя CRM для студий · SaaS в разработке', spend: '₽ 41 900', trend: [356, 340, 339],
      items: [
        { type: 'domain', name: 'flowdesk.app', sub: 'ДоменПорт · автопродление вкл.', exp: '2027-05-14',
          fields: { 'Регистратор': 'ДоменПорт', 'Автопродление': 'включено', 'Истекает': '2027-05-14' } },
        { type: 'folder', name: 'Папка проекта', sub: 'Монорепозиторий и артефакты', exp: null,
          path: 'D:\\Projects\\flowdesk',
          fields: { 'Локально': 'D:\\Projects\\flowdesk', 'Сетевая': '\\\\nas\\products\\flowdesk',
            'Бэкап': 'E:\\Backup\\flowdesk' } },
        { type: 'hosting', name: 'Кластер приложений', sub: 'Облако-Про · managed Kubernetes', exp: '2026-12-01',
          fields: { 'Провайдер': 'Облако-Про', 'Конфиг': '3 узла × 4 vCPU', 'Оркестрация': 'Kubernetes',
            'Оплачено до': '2026-12-01' } },
        { type: 'env', name: 'Dev-окружение', sub: 'Локальная разработка', exp: null,
          fields: { 'Фронт': 'http://localhost:5173', 'API': 'http://localhost:8080', 'Запуск': 'docker compose up',
            'Node': '20.11' } },
        { type: 'account', name: 'Токен репозитория', sub: 'Доступ CI к коду', exp: null, secret: 'pat_7Hq2_Ln9xW4z',
          fields: { 'Scope': 'repo:read, packages:write', 'Владелец': 'ci-bot', 'Создан': '2026-03-02' } },
        { type: 'repo', name: 'flowdesk', sub: 'Монорепозиторий', exp: null,
          fields: { 'Провайдер': 'git.studio.local', 'Структура': 'apps/web, apps/api, packages/*', 'Ветка': 'develop' } },
        { type: 'apikey', name: 'Платёжный шлюз (тест)', sub: 'ПэйГейт · тестовый ключ', exp: null, secret: 'sk_test_9Xa3Lm7Qp2R',
          fields: { 'Сервис': 'ПэйГейт', 'Среда': 'test', 'Scope': 'payments:write' } },
        { type: 'db', name: 'Основная база', sub: 'Управляемый Postgres', exp: null, secret: 'blue_fox_42_go',
          fields: { 'Провайдер': 'Облако-Про', 'Регион': 'ru-central', 'Ветка': 'main' } },
        { type: 'saas', name: 'Мониторинг ошибок', sub: 'Тариф Team', exp: '2026-11-30',
          fields: { 'План': 'Team', 'Списание': '1 490 ₽ в месяц', 'Следующее': '2026-11-30' } },
        { type: 'saas', name: 'Дизайн-сервис', sub: 'Командный тариф', exp: '2026-12-05',
          fields: { 'План': 'Professional', 'Мест': '3', 'Следующее': '2026-12-05' } },
        { type: 'channel', name: 'Flowdesk Community', sub: 'Сервер сообщества', exp: null,
          platform: 'discord', members: 212, note: 'Релиз 0.9: канбан и отчёты', time: '15:14', unread: 9,
          fields: { 'Платформа': 'Discord', 'Тип': 'сервер', 'Ссылка': 'discord.gg/flowdesk-community', 'Участников': '212' } },
        { type: 'channel', name: 'Flowdesk · бета-тестеры', sub: 'Группа тестировщиков', exp: null,
          platform: 'telegram', members: 5, note: 'Нашли ошибку в импорте CSV', time: 'Пн', unread: 3,
          fields: { 'Платформа': 'Telegram', 'Тип': 'группа', 'Ссылка': 'https://t.me/+fdBeta7Qx', 'Участников': '5' } },
      ],
    },
    {
      id: 'blog', name: 'ivanov-notes.dev', group: 'Свои продукты', color: '#2bb673', glyph: 'repo',
      desc: 'Личный блог · генератор статики', spend: '₽ 900', trend: [12, 10, 11],
      items: [
        { type: 'domain', name: 'ivanov-notes.dev', sub: 'ДоменПорт', exp: '2027-01-20',
          fields: { 'Регистратор': 'ДоменПорт', 'Истекает': '2027-01-20' } },
        { type: 'folder', name: 'Папка проекта', sub: 'Исходники и черновики', exp: null,
          path: 'D:\\Projects\\blog',
          fields: { 'Локально': 'D:\\Projects\\blog', 'Бэкап': 'E:\\Backup\\blog' } },
        { type: 'hosting', name: 'Статический хостинг', sub: 'Публикация из репозитория', exp: null,
          fields: { 'Провайдер': 'StaticHost', 'Ветка': 'main' } },
        { type: 'channel', name: 'Заметки разработчика', sub: 'Канал блога', exp: null,
          platform: 'telegram', members: 540, note: 'Новый пост: SQLite в десктоп-приложении', time: 'Вт', unread: 0,
          fields: { 'Платформа': 'Telegram', 'Тип': 'канал', 'Ссылка': 't.me/ivanov_dev_notes', 'Подписчиков': '540' } },
      ],
    },
  ];

  // ===========================================================================
  // Pure helpers
  // ===========================================================================

  function has(obj, key) {
    return obj != null && Object.prototype.hasOwnProperty.call(obj, key);
  }

  function isRecord(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  // A frozen object with one getter per key of `record`: it reads the record's current values, and
  // only the code that holds the record changes them.
  function readOnlyView(record) {
    const view = {};
    for (const key of Object.keys(record)) {
      Object.defineProperty(view, key, { enumerable: true, get: () => record[key] });
    }
    return Object.freeze(view);
  }

  // A missing value reads as empty text.
  function textOf(v) {
    return v == null ? '' : String(v);
  }

  function norm(v) {
    const s = v == null ? '' : String(v).toLowerCase();
    return s.includes('ё') ? s.replace(/ё/g, 'е') : s;
  }

  const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };
  const NEEDS_ESCAPE = /[&<>"]/;

  // Most texts of a register need no escaping; those are returned as they are, without a copy.
  function esc(s) {
    const text = String(s);
    return NEEDS_ESCAPE.test(text) ? text.replace(/[&<>"]/g, (c) => ESCAPES[c]) : text;
  }

  function plural(n, one, few, many) {
    const m10 = n % 10;
    const m100 = n % 100;
    if (m10 === 1 && m100 !== 11) return one;
    if (m10 >= 2 && m10 <= 4 && (m100 < 12 || m100 > 14)) return few;
    return many;
  }

  const fmtNumber = new Intl.NumberFormat('ru-RU');

  // Megabytes with one decimal and a decimal comma.
  function mb(n) {
    return (Number(n) / 1048576).toFixed(1).replace('.', ',');
  }

  // A refused command rejects with its error text; a missing bridge with an Error object.
  function errText(e) {
    return 'Ошибка: ' + e;
  }

  const today = new Date();
  today.setHours(0, 0, 0, 0);

  // The local midnight of a YYYY-MM-DD text.
  function parseYmd(s) {
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(s));
    if (!m) return new Date(NaN);
    return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  }

  // `today` never changes while the page runs, so a date's count is computed once; a large
  // register draws the same dates several times per redraw.
  const daysLeft = (() => {
    const counts = new Map();
    return function daysLeft(d) {
      if (d == null || d === '') return null;
      let n = counts.get(d);
      if (n === undefined) {
        n = Math.round((parseYmd(d) - today) / 86400000);
        counts.set(d, n);
      }
      return n;
    };
  })();

  function ymd(d) {
    const pad = (n) => String(n).padStart(2, '0');
    return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate());
  }

  const greetDate = (() => {
    const s = today.toLocaleDateString('ru-RU', { weekday: 'long', day: 'numeric', month: 'long' });
    return s.charAt(0).toUpperCase() + s.slice(1);
  })();

  // A long list shows the same few dates many times over, so each date's text is made once.
  const fmtDate = (() => {
    const texts = new Map();
    return function fmtDate(s) {
      let text = texts.get(s);
      if (text === undefined) {
        const d = parseYmd(s);
        text = isNaN(d) ? String(s) : d.getDate() + ' ' + MONTHS_SHORT[d.getMonth()];
        texts.set(s, text);
      }
      return text;
    };
  })();

  function fmtDateLong(d) {
    const dt = parseYmd(d);
    if (Number.isNaN(dt.getTime()) || ymd(dt) !== String(d)) return d;
    return dt.toLocaleDateString('ru-RU', { day: 'numeric', month: 'long', year: 'numeric' });
  }

  function typeLabel(type) {
    return has(TYPES, type) ? TYPES[type] : String(type);
  }

  function cvar(name) {
    return 'var(' + name + ')';
  }

  function projectColor(p) {
    return typeof p.color === 'string' && COLOR_FORM.test(p.color) ? p.color : PROJ_COLORS[0];
  }

  function items(p) {
    return Array.isArray(p.items) ? p.items : [];
  }

  // A field's text by its label, '' when the item has no such field.
  function fieldText(it, label) {
    const f = it && it.fields;
    return has(f, label) && f[label] != null ? String(f[label]) : '';
  }

  // Automatic renewal is off when the "Автопродление" field says "ВЫКЛ" (upper case) anywhere.
  function renewalOff(it) {
    return fieldText(it, 'Автопродление').includes('ВЫКЛ');
  }

  function itemHasSecret(it) {
    return !!it && ((it.secret !== undefined && it.secret !== null) || it.hasSecret === true);
  }

  function isMonoLabel(label) {
    const l = String(label).toLowerCase();
    return MONO_HINTS.some((h) => l.includes(h));
  }

  function spendNumber(p) {
    const digits = String(p.spend == null ? '' : p.spend).replace(/[^0-9]/g, '');
    return digits ? Number(digits) : 0;
  }

  function urgencyBucket(d, off) {
    if ((off && d <= 30) || d <= 7) return 0;
    if (d <= 20) return 1;
    return 2;
  }

  function dueWhen(d) {
    if (d < 0) return 'просрочено';
    if (d === 0) return 'сегодня';
    return 'через ' + d + ' дн.';
  }

  // The reminder days that the settings store: the leading decimal integer of the typed text,
  // the default when it gives none or 0, then kept within 1..90.
  function reminderDays(text) {
    const n = parseInt(text, 10);
    const d = Number.isNaN(n) || n === 0 ? NOTIF_DEFAULT.days : n;
    return Math.min(90, Math.max(1, d));
  }

  // ===========================================================================
  // Markup kit
  // ===========================================================================

  // Text that is already markup. `html` is the only maker of it: every value it places that is
  // not Markup (or a list of it) is escaped, so no text reaches the page unescaped.
  class Markup {
    constructor(text) {
      this.text = text;
    }
  }

  function markupOf(v) {
    if (v instanceof Markup) return v.text;
    if (Array.isArray(v)) {
      let out = '';
      for (const part of v) out += markupOf(part);
      return out;
    }
    return esc(v);
  }

  function html(strings, ...values) {
    let out = strings[0];
    for (let i = 0; i < values.length; i++) out += markupOf(values[i]) + strings[i + 1];
    return new Markup(out);
  }

  // The one way markup reaches the page.
  function fill(el, markup) {
    el.innerHTML = markup.text;
  }

  // Long lists: a list of more rows than a screen holds puts only its first rows into the frame
  // being drawn and leaves an empty <template> slot after them; `addLaterRows` swaps every slot
  // still on the page for the rest of its rows once that frame is on screen. The first frame then
  // styles and lays out about a screenful, and the finished page is the same markup as when drawn
  // at once. A slot belongs to one draw only: one drawn over or left meanwhile is gone, and so are
  // its rows.
  const FIRST_ROWS = 40;

  const { firstRows, hasLaterRows, addLaterRows } = (() => {
    const laterRows = new Map();
    let lastSlot = 0;
    return {
      firstRows(rows) {
        if (rows.length <= FIRST_ROWS) return html`${rows}`;
        const slot = String(++lastSlot);
        laterRows.set(slot, html`${rows.slice(FIRST_ROWS)}`);
        return html`${rows.slice(0, FIRST_ROWS)}<template data-later="${slot}"></template>`;
      },
      hasLaterRows() {
        return laterRows.size > 0;
      },
      addLaterRows() {
        for (const [slot, rest] of laterRows) {
          const el = document.querySelector(`template[data-later="${slot}"]`);
          if (!el) continue;
          el.insertAdjacentHTML('beforebegin', rest.text);
          el.remove();
        }
        laterRows.clear();
      },
    };
  })();

  // The one way a handler is attached.
  function on(el, type, handler, options) {
    el.addEventListener(type, handler, options);
  }

  function $(sel, root) {
    return (root || document).querySelector(sel);
  }

  function $$(sel, root) {
    return Array.from((root || document).querySelectorAll(sel));
  }

  // An outline icon on a 24 x 24 grid: no fill, stroke width 2, round caps and joins. Each drawing
  // becomes an SVG image held by one style rule, and the markup carries a single element that the
  // style sheet paints in the current text colour through that image, so long lists stay small.
  const S = (() => {
    const iconClasses = new Map();
    let iconSheet = null;
    return function S(paths) {
      let cls = iconClasses.get(paths);
      if (!cls) {
        if (!iconSheet) iconSheet = document.head.appendChild(document.createElement('style')).sheet;
        cls = 'ico-' + iconClasses.size;
        iconClasses.set(paths, cls);
        const drawing = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" ' +
          'stroke-width="2" stroke-linecap="round" stroke-linejoin="round">' + paths + '</svg>';
        iconSheet.insertRule('.' + cls + '{--ico:url("data:image/svg+xml,' + encodeURIComponent(drawing) + '")}',
          iconSheet.cssRules.length);
      }
      return html`<i class="ico ${cls}"></i>`;
    };
  })();

  const ENVELOPE = '<rect x="3" y="5" width="18" height="14" rx="2"/><path d="M3 7l9 6 9-6"/>';

  const ICON = table({
    domain: S('<circle cx="12" cy="12" r="9"/><path d="M3 12h18M12 3a14 14 0 0 1 0 18M12 3a14 14 0 0 0 0 18"/>'),
    registrar: S('<path d="M4 6h16M4 12h16M4 18h10"/>'),
    hosting: S('<rect x="3" y="4" width="18" height="7" rx="2"/><rect x="3" y="13" width="18" height="7" rx="2"/><path d="M7 7.5h.01M7 16.5h.01"/>'),
    account: S('<rect x="4" y="11" width="16" height="10" rx="2"/><path d="M8 11V7a4 4 0 0 1 8 0v4"/>'),
    repo: S('<circle cx="6" cy="5" r="2"/><circle cx="6" cy="19" r="2"/><circle cx="18" cy="7" r="2"/><path d="M6 7v10M18 9c0 5-7 4-11 8"/>'),
    ssl: S('<path d="M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z"/><path d="M9 12l2 2 4-4"/>'),
    apikey: S('<circle cx="8" cy="15" r="4"/><path d="M11 12l9-9M16 7l3 3M14 9l2 2"/>'),
    db: S('<ellipse cx="12" cy="5" rx="8" ry="3"/><path d="M4 5v14c0 1.7 3.6 3 8 3s8-1.3 8-3V5M4 12c0 1.7 3.6 3 8 3s8-1.3 8-3"/>'),
    saas: S('<path d="M7 18h10a4 4 0 0 0 .5-8A6 6 0 0 0 6 9.5 4.3 4.3 0 0 0 7 18z"/>'),
    folder: S('<path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/><path d="M3 11h18"/>'),
    env: S('<path d="M5 7l5 5-5 5M12 18h7"/>'),
    dns: S('<path d="M4 6h10M4 12h16M4 18h16"/><circle cx="18" cy="6" r="2"/>'),
    backup: S('<path d="M12 3v11M8 10l4 4 4-4"/><path d="M4 15v3a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-3"/>'),
    channel: S('<path d="M4 5h16a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1h-9l-5 4v-4H4a1 1 0 0 1-1-1V6a1 1 0 0 1 1-1z"/><path d="M8 10h8M8 13h5"/>'),
    mail: S(ENVELOPE),
  });

  const clock = S('<circle cx="12" cy="12" r="9"/><path d="M12 7v5l3 2"/>');
  const checkI = S('<path d="M5 12.5l4.5 4.5L19 7.5"/>');

  const BRAND = table({
    telegram: S('<path d="M21 4L3 11l6 2.5M21 4l-3 16-9-6.5M21 4L9 13.5V19l3-3.5"/>'),
    whatsapp: S('<path d="M4 20l1.3-3.9A8.5 8.5 0 1 1 8 19.1z"/><path d="M9 9.5c0 3 2.5 5.5 5.5 5.5l1-1.5-2-1-1 1c-1 0-2-1-2-2l1-1-1-2z"/>'),
    slack: S('<path d="M9.5 4v16M14.5 4v16M4 9.5h16M4 14.5h16"/>'),
    discord: S('<path d="M7 7c3-1.3 7-1.3 10 0M7 17c3 1.3 7 1.3 10 0M6.5 7C4.8 9.6 4 12.5 4.3 16l2.2 1.2M17.5 7c1.7 2.6 2.5 5.5 2.2 9l-2.2 1.2"/><circle cx="9.5" cy="12.5" r="1"/><circle cx="14.5" cy="12.5" r="1"/>'),
    email: S(ENVELOPE),
    signal: S('<circle cx="12" cy="12" r="9"/><path d="M12 8v4l3 2"/>'),
  });

  // Icons of the frame, the dialogs and their buttons.
  const IC = table({
    logo: S('<path d="M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z"/><path d="M12 9v6M9 12h6"/>'),
    grid: S('<rect x="4" y="4" width="7" height="7" rx="1.5"/><rect x="13" y="4" width="7" height="7" rx="1.5"/><rect x="4" y="13" width="7" height="7" rx="1.5"/><rect x="13" y="13" width="7" height="7" rx="1.5"/>'),
    chart: S('<path d="M4 20h16M7 16v-5M12 16V7M17 16v-8"/>'),
    bell: S('<path d="M6 16v-5a6 6 0 0 1 12 0v5l2 2H4z"/><path d="M10 21h4"/>'),
    search: S('<circle cx="11" cy="11" r="7"/><path d="M20 20l-4-4"/>'),
    users: S('<circle cx="9" cy="8" r="3.5"/><path d="M3 20c0-3.3 2.7-6 6-6s6 2.7 6 6M16 4.5a3.5 3.5 0 0 1 0 7M18 14c2 .7 3 2.8 3 6"/>'),
    star: S('<path d="M12 3.5l2.6 5.3 5.9.9-4.3 4.1 1 5.8-5.2-2.7-5.2 2.7 1-5.8-4.3-4.1 5.9-.9z"/>'),
    plus: S('<path d="M12 5v14M5 12h14"/>'),
    squares: S('<rect x="3" y="3" width="18" height="18" rx="3"/><rect x="8" y="8" width="8" height="8" rx="1.5"/>'),
    updown: S('<path d="M8 9l4-4 4 4M8 15l4 4 4-4"/>'),
    chevR: S('<path d="M9 6l6 6-6 6"/>'),
    chevD: S('<path d="M6 9l6 6 6-6"/>'),
    tune: S('<path d="M4 6h16M4 12h16M4 18h16"/>'),
    filter: S('<path d="M4 6h16M7 12h10M10 18h4"/>'),
    download: S('<path d="M12 4v11M7 10l5 5 5-5M5 20h14"/>'),
    circle: S('<circle cx="12" cy="12" r="8"/>'),
    x: S('<path d="M6 6l12 12M18 6L6 18"/>'),
    pencil: S('<path d="M4 20l1-4L16 5l3 3L8 19z"/><path d="M14 7l3 3"/>'),
    trash: S('<path d="M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3"/>'),
    eye: S('<path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z"/><circle cx="12" cy="12" r="3"/>'),
    copy: S('<rect x="9" y="9" width="11" height="11" rx="2"/><path d="M5 15V5a1 1 0 0 1 1-1h9"/>'),
    code: S('<path d="M8 8l-4 4 4 4M16 8l4 4-4 4M14 5l-4 14"/>'),
    external: S('<path d="M14 4h6v6M20 4l-9 9M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5"/>'),
    gear: S('<circle cx="12" cy="12" r="3"/><path d="M12 2v3M12 19v3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M2 12h3M19 12h3M4.9 19.1L7 17M17 7l2.1-2.1"/>'),
    refresh: S('<path d="M20 11a8 8 0 1 0-2.3 5.7M20 4v7h-7"/>'),
  });

  // The icon of an item kind, or of a project's glyph; the domain globe when the key has none.
  function kindIcon(type) {
    return has(ICON, type) ? ICON[type] : ICON.domain;
  }

  // The colour and mark of a channel's platform: the channel icon on --em when unknown.
  function platformColor(it) {
    return cvar(has(BRANDVAR, it.platform) ? BRANDVAR[it.platform] : '--em');
  }

  function platformMark(it) {
    return has(BRAND, it.platform) ? BRAND[it.platform] : ICON.channel;
  }

  function sq(cls, bg, icon) {
    return html`<span class="${cls}" style="background:${bg}">${icon}</span>`;
  }

  // The square of an item: platform colour and mark for a channel, else the project's colour and the kind's icon.
  function itemSquare(cls, p, it) {
    return it.type === 'channel'
      ? sq(cls, platformColor(it), platformMark(it))
      : sq(cls, projectColor(p), kindIcon(it.type));
  }

  // ===========================================================================
  // Host bridge
  // ===========================================================================

  // The desktop host (and hk-testhost) injects this global before the page's
  // script runs. Read once: without it the page runs in demonstration mode.
  const HOST = window.__HOARDKIT__;
  const hasHost = !!(HOST && (HOST.core || typeof HOST.invoke === 'function'));

  function invoke(cmd, args) {
    const call = HOST && ((HOST.core && HOST.core.invoke) || HOST.invoke);
    if (typeof call !== 'function') {
      return Promise.reject(new Error('HoardKit host bridge is missing'));
    }
    return call.call(HOST.core && HOST.core.invoke ? HOST.core : HOST, cmd, args === undefined ? {} : args);
  }

  async function openExternal(url) {
    try {
      if (HOST && HOST.opener && typeof HOST.opener.openUrl === 'function') {
        await HOST.opener.openUrl(url);
        return;
      }
      if (HOST && HOST.shell && typeof HOST.shell.open === 'function') {
        await HOST.shell.open(url);
        return;
      }
    } catch (_) {
      // fall through to the browser's own window
    }
    window.open(url, '_blank');
  }

  // The program's version as the host answers it; empty until then, and when it does not.
  const host = (() => {
    let APP_VERSION = '';

    async function loadVersion() {
      try {
        const v = await invoke('app_version');
        APP_VERSION = v == null ? '' : String(v);
      } catch (_) {
        // no version line then
      }
    }

    return {
      get APP_VERSION() {
        return APP_VERSION;
      },
      loadVersion,
    };
  })();

  // ===========================================================================
  // Notices
  // ===========================================================================

  const toast = (() => {
    let toastTimer = null;
    return function toast(msg) {
      const el = document.getElementById('toast');
      if (!el) return;
      el.textContent = msg;
      el.classList.add('show');
      clearTimeout(toastTimer);
      toastTimer = setTimeout(() => el.classList.remove('show'), 1800);
    };
  })();

  async function copy(text, msg) {
    try {
      await navigator.clipboard.writeText(text);
      toast(msg);
    } catch (_) {
      toast(text);
    }
  }

  // ===========================================================================
  // Register store
  // ===========================================================================

  // The register shown is always `PROJECTS`: the last `list_projects` answer, or the sample
  // register in memory, which the in-memory edits below change in place (demonstration mode, or
  // the fallback after a failed start). Readers get a frozen copy of the list, made again after a
  // change, so only the store adds or removes projects.
  const store = (() => {
    let PROJECTS = [];
    let readOnlyList = null;

    function projects() {
      if (!readOnlyList) readOnlyList = Object.freeze(PROJECTS.slice());
      return readOnlyList;
    }

    function setProjects(list) {
      PROJECTS = list;
      readOnlyList = null;
    }

    // The vault stores a project's or an item's body as any JSON value and lists it as stored; the
    // page reads each one as a record, so an entry that is not one is left out of the register.
    function registerOf(listing) {
      const projects = listing.every(isRecord) ? listing : listing.filter(isRecord);
      for (const p of projects) {
        if (Array.isArray(p.items) && !p.items.every(isRecord)) p.items = p.items.filter(isRecord);
      }
      return projects;
    }

    async function loadTree() {
      setProjects(registerOf(await invoke('list_projects')));
    }

    function useSample() {
      setProjects(DEMO);
    }

    function findProject(id) {
      return PROJECTS.find((p) => p.id === id) || null;
    }

    function groups() {
      const out = BASE_GROUPS.slice();
      for (const p of PROJECTS) {
        if (p.group && !out.includes(p.group)) out.push(p.group);
      }
      return out;
    }

    // The records that `pick` makes of the register's items, in register order; an item for which
    // it gives a false value is left out. `pick` gets the project, the item and its index there.
    function collectItems(pick) {
      const out = [];
      for (const p of PROJECTS) {
        items(p).forEach((it, i) => {
          const record = pick(p, it, i);
          if (record) out.push(record);
        });
      }
      return out;
    }

    function allChannels() {
      return collectItems((p, it, i) => it.type === 'channel' && { p, it, i });
    }

    function allExpiring() {
      return collectItems((p, it, i) => it.exp && { p, it, i, d: daysLeft(it.exp) }).sort((a, b) => a.d - b.d);
    }

    function spendTotal() {
      return PROJECTS.reduce((sum, p) => sum + spendNumber(p), 0);
    }

    async function getSecret(it) {
      if (it.secret !== undefined && it.secret !== null) return it.secret;
      if (hasHost && it.id != null) return invoke('reveal_secret', { id: it.id });
      return '';
    }

    // Runs a register change: with the host the command and a reload, else the in-memory edit.
    // `inPageOnly` takes the in-memory edit with the host too, for what exists in the page alone.
    // Resolves { ok: false } (after the error toast) when the command or the reload is refused.
    async function applyChange(command, args, demoEdit, { inPageOnly = false } = {}) {
      if (!hasHost || inPageOnly) {
        return { ok: true, value: demoEdit() };
      }
      try {
        const value = await invoke(command, args);
        await loadTree();
        return { ok: true, value };
      } catch (e) {
        toast(errText(e));
        return { ok: false };
      }
    }

    // The in-memory edits.
    function addProjectInMemory(data) {
      const id = 'p' + Date.now().toString(36);
      PROJECTS.push(Object.assign({ id }, data, { items: [] }));
      readOnlyList = null;
      return id;
    }

    function updateProjectInMemory(p, patch) {
      Object.assign(p, patch);
    }

    function deleteProjectInMemory(p) {
      const at = PROJECTS.indexOf(p);
      if (at >= 0) PROJECTS.splice(at, 1);
      readOnlyList = null;
    }

    function addItemInMemory(p, data) {
      return p.items.push(data);
    }

    function updateItemInMemory(it, data, secret) {
      Object.assign(it, data);
      if (secret !== null) it.secret = secret;
    }

    function deleteItemInMemory(p, idx) {
      p.items.splice(idx, 1);
    }

    return {
      projects,
      loadTree,
      useSample,
      findProject,
      groups,
      allChannels,
      allExpiring,
      spendTotal,
      getSecret,
      applyChange,
      addProjectInMemory,
      updateProjectInMemory,
      deleteProjectInMemory,
      addItemInMemory,
      updateItemInMemory,
      deleteItemInMemory,
    };
  })();

  const { loadTree, findProject, groups, allChannels, allExpiring, spendTotal, getSecret, applyChange } = store;

  // ===========================================================================
  // UI state
  // ===========================================================================

  // `state` reads the record; only the setters below change it.
  const { state, clearSearch, setSearch, selectView, selectProject, leaveProject, setFilter, toggleGroup, openGroup } =
    (() => {
      const record = {
        view: 'dash',
        projectId: null,
        filter: 'all',
        query: '',
        search: '',
        groupsOpen: Object.freeze({ 'Клиенты': true, 'Свои продукты': true }),
      };
      const state = readOnlyView(record);
      const setGroup = (g, open) => {
        record.groupsOpen = Object.freeze(Object.assign({}, record.groupsOpen, { [g]: open }));
      };
      return {
        state,
        clearSearch() {
          record.search = '';
        },
        setSearch(text) {
          record.search = text;
        },
        selectView(view) {
          record.view = view;
        },
        // A project opened or created: its view, unfiltered.
        selectProject(id) {
          record.view = 'project';
          record.projectId = id;
          record.filter = 'all';
          record.query = '';
        },
        leaveProject() {
          record.projectId = null;
        },
        setFilter(kind) {
          record.filter = kind;
        },
        // A group counts as open unless its entry is false.
        toggleGroup(g) {
          setGroup(g, record.groupsOpen[g] === false);
        },
        openGroup(g) {
          setGroup(g, true);
        },
      };
    })();

  // ===========================================================================
  // Stored settings
  // ===========================================================================

  // The settings stored under `key` over `defaults`, key by key; the defaults alone when nothing
  // readable is stored.
  function storedSettings(key, defaults) {
    const s = Object.assign({}, defaults);
    try {
      const stored = JSON.parse(localStorage.getItem(key));
      if (stored && typeof stored === 'object' && !Array.isArray(stored)) Object.assign(s, stored);
    } catch (_) {
      // unreadable storage or text: the defaults
    }
    return s;
  }

  // Stores `s` under `key`; when that fails, the defaults apply next time.
  function saveSettings(key, s) {
    try {
      localStorage.setItem(key, JSON.stringify(s));
    } catch (_) {
      // nothing stored
    }
  }

  function notifSettings() {
    return storedSettings('hk-notif', NOTIF_DEFAULT);
  }

  function saveNotif(s) {
    saveSettings('hk-notif', s);
  }

  function updSettings() {
    return storedSettings('hk-upd', UPD_DEFAULT);
  }

  function saveUpd(s) {
    saveSettings('hk-upd', s);
  }

  // ===========================================================================
  // Update findings
  // ===========================================================================

  // What the last update checks found; in memory only. `UPD` reads it.
  const { UPD, noteChecking, noteFound, noteFailure, forgetFound } = (() => {
    const record = { found: null, checking: false, lastError: null };
    return {
      UPD: readOnlyView(record),
      noteChecking(busy) {
        record.checking = busy;
      },
      noteFound(info) {
        record.found = info || null;
        record.lastError = null;
      },
      noteFailure(text) {
        record.lastError = text;
      },
      // The release offered is used up; a fresh check offers it again.
      forgetFound() {
        record.found = null;
      },
    };
  })();

  // ===========================================================================
  // Views: the frame, the overviews, the project view and the search results
  // ===========================================================================

  function addr(p, i) {
    return p.id + ':' + i;
  }

  function projectWarn(p) {
    return items(p).some((it) => it.exp && daysLeft(it.exp) <= 20);
  }

  function ringColor(p) {
    return projectWarn(p) ? 'var(--warn)' : 'var(--ok)';
  }

  function expBadge(it) {
    if (!it || !it.exp) return '';
    const d = daysLeft(it.exp);
    let cls = 'ok';
    let icon = clock;
    let text;
    if (renewalOff(it) && d <= 30) {
      cls = 'bad';
      text = d + ' дн · без автопродления';
    } else if (d <= 20) {
      cls = 'warn';
      text = 'истекает через ' + d + ' дн';
    } else if (d <= 45) {
      cls = 'warn';
      text = 'через ' + d + ' дн';
    } else {
      icon = checkI;
      text = 'действует (' + d + ' дн)';
    }
    return html`<span class="badge ${cls}">${icon} ${text}</span>`;
  }

  // `expiring` lets a view that already holds the deadline entries of this draw pass them in.
  function attentionList(full, expiring = allExpiring()) {
    const list = expiring.filter((e) => full || e.d <= 45);
    if (!list.length) return html`<div class="empty">Ничего не истекает в ближайшее время 🎉</div>`;
    const buckets = [[], [], []];
    for (const e of list) buckets[urgencyBucket(e.d, renewalOff(e.it))].push(e);
    const rows = [];
    buckets.forEach((entries, b) => {
      if (!entries.length) return;
      rows.push(html`<div class="agrp"><span class="pbadge" style="background:${BUCKETS[b].color}">${
        entries.length}</span><span class="lbl">${BUCKETS[b].label}</span></div>`);
      for (const { p, it, i, d } of entries) {
        const due = d <= 7 ? ' red' : d <= 20 ? ' amb' : '';
        const num = d <= 7 ? 'var(--p9)' : d <= 20 ? 'var(--p7)' : 'var(--p5)';
        rows.push(html`<button class="arow" data-open="${addr(p, i)}"><span class="rad"></span>${
          sq('sq', projectColor(p), kindIcon(it.type))}<span class="nm">${it.name} <small>· ${p.name} · ${
          typeLabel(it.type)}</small></span><span class="due${due}">${fmtDate(it.exp)}</span><span class="numbadge" style="background:${
          num}">${d}</span></button>`);
      }
    });
    return firstRows(rows);
  }

  function channelList(entries) {
    if (!entries.length) return html`<div class="empty">Каналов пока нет</div>`;
    return html`${entries.map(({ p, it, i }) => {
      const members = Number(it.members) || 0;
      const unread = Number(it.unread) || 0;
      const meta = members ? members + ' участн.' : fieldText(it, 'Тип');
      const right = unread
        ? html`<span class="unread">${unread}</span>`
        : html`<span class="t2" style="font-size:11px">${meta}</span>`;
      return html`<button class="crow" data-open="${addr(p, i)}">${itemSquare('av', p, it)}<span class="mid"><span class="t1">${
        it.name} <span class="who">· ${p.name}</span></span><span class="t2">${it.note || it.sub || ''}</span></span><span class="rt"><span class="time">${
        it.time == null ? '' : it.time}</span>${right}</span></button>`;
    })}`;
  }

  function projectList() {
    return firstRows(store.projects().map((p) =>
      html`<button class="prow" data-proj="${p.id}">${sq('big', projectColor(p), kindIcon(p.glyph))}<span class="mid"><span class="nm">${
        p.name}</span><span class="sub">${ICON.folder}${p.group || ''} · ${items(p).length} сущн.</span></span><span class="ring" style="background:${
        ringColor(p)}"></span></button>`
    ));
  }

  function trendCell(v, prev) {
    if (prev === undefined || v === prev) return html`${v}`;
    return v < prev ? html`<span class="dn">${v} ▾</span>` : html`<span class="up">${v} ▴</span>`;
  }

  function spendTable() {
    const rows = store.projects().map((p) => {
      const t = Array.isArray(p.trend) ? p.trend : [];
      const v = [0, 1, 2].map((k) => (t[k] == null ? 0 : t[k]));
      return html`<tr><td class="nmc">${sq('sq', projectColor(p), kindIcon(p.glyph))} ${p.name}</td><td>${
        trendCell(v[0])}</td><td>${trendCell(v[1], v[0])}</td><td class="w45">${trendCell(v[2], v[1])}</td></tr>`;
    });
    return html`<table class="stbl"><thead><tr><th>Проект</th><th>сен</th><th>окт</th><th>ноя</th></tr></thead><tbody>${
      firstRows(rows)}</tbody></table>`;
  }

  function statbar(expiring = allExpiring(), channels = allChannels()) {
    const soon = expiring.filter((e) => e.d <= 20).length;
    const total = store.projects().reduce((n, p) => n + items(p).length, 0);
    const cell = (v, k, hot) =>
      html`<div class="stat${hot ? ' hot' : ''}"><span class="v">${v}</span><span class="k">${k}</span></div>`;
    return html`<div class="statbar">${cell(soon, 'скоро истекает', soon > 0)}${cell(total, 'сущностей')}${
      cell(channels.length, 'каналов связи')}${cell('₽ ' + fmtNumber.format(spendTotal()), 'трат / год')}</div>`;
  }

  function card(title, right, body, bodyStyle) {
    return html`<div class="card"><div class="chd"><h3>${title}</h3><div class="sp"></div>${right}</div><div class="cbody"${
      bodyStyle ? html` style="${bodyStyle}"` : ''}>${body}</div></div>`;
  }

  // The status bar and the cards share one walk over the register for deadlines and channels.
  function viewDash() {
    const expiring = allExpiring();
    const channels = allChannels();
    return html`<div class="mtop"><div class="team">${sq('sq', '#3a4668', ICON.hosting)}Studio HoardKit${
      IC.chevD}</div><div class="sp"></div><button class="tune" id="tuneBtn">${IC.tune}Настроить</button></div><div class="greet"><div class="d">${
      greetDate}</div><h1>Привет! 👋</h1></div>${statbar(expiring, channels)}<div class="grid2">${[
      card('Требует внимания', html`<span class="filtpill">${IC.filter}по срочности</span>`, attentionList(false, expiring)),
      card('Каналы связи', html`<button class="filtpill" data-view="channels">все${IC.chevR}</button>`,
        channelList(channels.slice(0, 5))),
      card('Проекты', html`<span class="dots3"><i></i><i></i><i></i></span>`, projectList()),
      card('Расходы по проектам', html`<span class="filtpill">${clock}по месяцам</span>`, spendTable(), 'padding:0 6px 12px'),
    ]}</div>`;
  }

  function viewHead(crumb, title, text, titleMargin) {
    return html`<div class="crumb"><a data-view="dash">Дашборд</a> / ${crumb}</div><h1 style="font-size:20px;margin:${
      titleMargin}">${title}</h1>${text ? html`<p style="color:var(--ink-2);margin:0 0 14px">${text}</p>` : ''}`;
  }

  function viewDeadlines() {
    return html`${viewHead('Сроки', 'Сроки продления', 'Домены, SSL, оплата хостинга и подписки по всем проектам.',
      '0 0 4px')}<div class="card"><div class="cbody">${attentionList(true)}</div></div>`;
  }

  function viewChannels() {
    const cards = allChannels().map(({ p, it, i }) => {
      const members = Number(it.members) || 0;
      return html`<button class="ecard" data-open="${addr(p, i)}"><div class="etop">${itemSquare('ic', p, it)}<div><div class="ty">${
        fieldText(it, 'Платформа')} · ${fieldText(it, 'Тип')}</div><div class="nm">${it.name}</div></div></div><div class="meta">${
        it.note || it.sub || ''}</div><div class="meta" style="color:var(--ink-3)">${ICON.folder} ${p.name}${
        members ? ' · ' + members + ' участн.' : ''}</div></button>`;
    });
    return html`${viewHead('Каналы связи', 'Каналы связи', 'Мессенджеры, группы, каналы, боты и контакты — по проектам.',
      '0 0 4px')}<div class="cvgrid">${cards}</div>`;
  }

  function viewReports() {
    const counts = new Map();
    for (const p of store.projects()) for (const it of items(p)) counts.set(it.type, (counts.get(it.type) || 0) + 1);
    const kinds = Array.from(counts).sort((a, b) => b[1] - a[1]);
    const kindRows = kinds.map(([type, n]) =>
      html`<tr><td class="nmc">${sq('sq', 'var(--ink-3)', kindIcon(type))} ${typeLabel(type)}</td><td class="w45">${n}</td></tr>`
    );
    return html`${viewHead('Отчёты', 'Отчёты', '', '0 0 14px')}<div class="grid2">${[
      card('Расходы по проектам', '', html`${spendTable()}<div style="font-weight:600;border-top:1px solid var(--line);padding:10px 10px 0">Итого: ₽ ${
        fmtNumber.format(spendTotal())} / год</div>`),
      card('Сущности по типам', '', html`<table class="stbl"><thead><tr><th>Тип</th><th>шт.</th></tr></thead><tbody>${
        kindRows}</tbody></table>`),
    ]}</div>`;
  }

  function itemCard(p, it, i) {
    return html`<button class="ecard" data-open="${addr(p, i)}">
<div class="etop">${itemSquare('ic', p, it)}<div><div class="ty">${typeLabel(it.type)}</div><div class="nm">${it.name}</div></div></div>
<div class="meta">${it.sub == null ? '' : it.sub}</div>${
      itemHasSecret(it) ? html`<div class="meta mono">${MASK} · зашифровано</div>` : ''}${
      it.path ? html`<div class="meta mono">${it.path}</div>` : ''}${expBadge(it)}</button>`;
  }

  function viewProject() {
    const p = findProject(state.projectId);
    if (!p) return viewDash();
    const filter = state.filter;
    const list = items(p);
    const kinds = [];
    for (const it of list) if (!kinds.includes(it.type)) kinds.push(it.type);
    const chips = [['all', 'Все']].concat(kinds.map((k) => [k, typeLabel(k)]))
      .map(([k, label]) => html`<button class="chip${filter === k ? ' on' : ''}" data-chip="${k}">${label}</button>`);
    const cards = list
      .map((it, i) => [it, i])
      .filter(([it]) => filter === 'all' || it.type === filter)
      .map(([it, i]) => itemCard(p, it, i));
    const empty = list.length
      ? 'Ничего не найдено.'
      : 'Проект пока пуст — нажмите «Добавить»: домен, хостинг, доступы, папки, каналы связи…';
    const status = projectWarn(p)
      ? html`<span style="color:var(--warn)">есть истекающее</span>`
      : html`<span style="color:var(--ok)">всё в порядке</span>`;
    return html`<div class="crumb"><a data-view="dash">Дашборд</a> / ${p.group == null ? '' : p.group} / ${p.name}</div>
<div class="phead">${sq('big', projectColor(p), kindIcon(p.glyph))}
<div><h1>${p.name}</h1><div class="st"><span style="width:12px;height:12px;display:inline-flex">${IC.circle}</span>${p.desc == null ? '' : p.desc} · ${status}</div></div>
<div class="sp"></div>
<button class="ghost pedit" id="editProject" title="Название, группа, цвет, удаление">${IC.pencil}Настроить</button>
<button class="btn" id="addEntity">${IC.plus}Добавить</button></div>
<div class="chips">${chips}</div>
<div class="egrid">${cards.length ? cards : html`<div class="empty">${empty}</div>`}</div>`;
  }

  // The searchable pairs of an item besides its name, in the order a hit is looked for: each text
  // with the label that a search result shows before it. `visit` gets the label and the value.
  function eachSearchPair(it, visit) {
    visit('Описание', it.sub);
    const fields = it.fields || {};
    for (const k of Object.keys(fields)) visit(k, fields[k]);
    if (it.path) visit('Путь', it.path);
    if (it.note) visit('Заметка', it.note);
    if (it.platform) visit('Платформа', it.platform);
  }

  // An item is matched against its name, its kind's label, its project's name and the texts of its
  // searchable pairs, joined with single spaces. A token holds no white space, so it is found in
  // that joined text exactly when it is found in one of the parts. The parts are therefore
  // normalised one by one (most are plain ASCII, which lower-cases fastest), the label and the
  // project's name once per search and per project; the name comes first, for the score.
  function itemOwnTexts(it) {
    const out = [norm(it.name)];
    eachSearchPair(it, (_, value) => out.push(norm(value)));
    return out;
  }

  function searchAll(query) {
    const toks = norm(query).split(/\s+/).filter(Boolean);
    const result = { projects: [], items: [], toks, more: 0 };
    if (!toks.length) return result;
    const matches = (n) => toks.every((t) => n.includes(t));
    const found = [];
    const labels = new Map();
    const labelOf = (type) => {
      let n = labels.get(type);
      if (n === undefined) {
        n = type == null ? '' : norm(typeLabel(type));
        labels.set(type, n);
      }
      return n;
    };
    for (const p of store.projects()) {
      if (matches(norm(textOf(p.name) + ' ' + textOf(p.group) + ' ' + textOf(p.desc)))) result.projects.push(p);
      const projectName = norm(p.name);
      const list = items(p);
      for (let i = 0; i < list.length; i++) {
        const it = list[i];
        const own = itemOwnTexts(it);
        const label = labelOf(it.type);
        if (!toks.every((t) => label.includes(t) || projectName.includes(t) || own.some((n) => n.includes(t)))) continue;
        const name = own[0];
        let score = 0;
        for (const t of toks) if (name.includes(t)) score++;
        found.push({ p, it, i, score });
      }
    }
    found.sort((a, b) => b.score - a.score);
    // The hit pair is only shown, so it is worked out for the rows kept.
    result.items = found.slice(0, SEARCH_LIMIT).map(({ p, it, i, score }) => {
      let hit = null;
      eachSearchPair(it, (label, value) => {
        if (hit) return;
        const s = textOf(value);
        const n = norm(s);
        if (s && toks.some((t) => n.includes(t))) hit = [label, s];
      });
      return { p, it, i, hit, score };
    });
    result.more = Math.max(0, found.length - SEARCH_LIMIT);
    return result;
  }

  function hl(text, toks) {
    const s = text == null ? '' : String(text);
    const n = norm(s);
    if (n.length !== s.length) return html`${s}`;
    const marked = new Uint8Array(s.length);
    for (const t of toks) {
      if (!t) continue;
      let from = 0;
      for (;;) {
        const at = n.indexOf(t, from);
        if (at < 0) break;
        marked.fill(1, at, at + t.length);
        from = at + t.length;
      }
    }
    // Runs of marked and unmarked characters, each escaped whole: the same text as escaping
    // character by character, since a mark boundary never falls inside one character.
    const runs = [];
    let start = 0;
    for (let i = 1; i <= s.length; i++) {
      if (i < s.length && marked[i] === marked[start]) continue;
      const run = s.slice(start, i);
      runs.push(marked[start] ? html`<mark>${run}</mark>` : run);
      start = i;
    }
    return html`${runs}`;
  }

  function viewSearch() {
    const q = state.search.trim();
    const r = searchAll(q);
    const P = r.projects.length;
    const M = r.items.length + r.more;
    const summary =
      P + M > 0
        ? 'Найдено ' + (P + M) + ' — ' + P + ' ' + plural(P, 'проект', 'проекта', 'проектов') + ', ' + M + ' ' + plural(M, 'запись', 'записи', 'записей')
        : 'Ничего не найдено';
    const parts = [html`<div class="crumb"><a data-view="dash">Дашборд</a> / Поиск</div>
<h1 style="font-size:20px;margin:0 0 4px">Поиск: «${q}»</h1>
<p style="color:var(--ink-2);margin:0 0 14px">${summary}. Пароли и токены не ищутся — они зашифрованы.</p>`];
    if (P > 0) {
      parts.push(html`<div class="card" style="margin-bottom:14px"><div class="chd"><h3>Проекты</h3></div><div class="cbody">${r.projects
        .map(
          (p) => html`<button class="prow" data-proj="${p.id}">${sq('big', projectColor(p), kindIcon(p.glyph))}<span class="mid"><span class="nm">${hl(
            p.name,
            r.toks
          )}</span><span class="sub"><span class="hlx">${hl(p.group, r.toks)} · ${hl(p.desc, r.toks)}</span></span></span></button>`
        )}</div></div>`);
    }
    if (M > 0) {
      const rows = r.items.map(({ p, it, i, hit }) => {
        const second = hit && hit[0] !== 'Описание' ? html`${hit[0]}: ${hl(hit[1], r.toks)}` : hl(it.sub, r.toks);
        let right = '';
        const d = daysLeft(it.exp);
        if (d !== null) {
          const c = d <= 7 ? 'var(--bad)' : d <= 20 ? 'var(--warn)' : 'var(--ink-3)';
          right = html`<span class="rt"><span class="t2" style="font-size:11px;color:${c}">${fmtDate(it.exp)} · ${d} дн</span></span>`;
        }
        return html`<button class="crow" data-open="${addr(p, i)}">${itemSquare('av', p, it)}<span class="mid"><span class="t1"><span class="hlx">${hl(
          it.name,
          r.toks
        )}</span> <span class="who">· ${typeLabel(it.type)} · ${hl(p.name, r.toks)}</span></span><span class="t2">${second}</span></span>${right}</button>`;
      });
      const more = r.more > 0 ? html`<div class="empty" style="padding:14px">…и ещё ${r.more}. Уточните запрос.</div>` : '';
      parts.push(html`<div class="card"><div class="chd"><h3>Записи</h3></div><div class="cbody">${rows}${more}</div></div>`);
    }
    if (P + M === 0) {
      parts.push(html`<div class="card"><div class="empty">Попробуйте часть слова: «reg», «ssh», «telegram», «2027» — ищется по названиям, полям, путям и заметкам.</div></div>`);
    }
    return html`${parts}`;
  }

  const TABS = [
    ['dash', 'Дашборд', ICON.domain],
    ['deadlines', 'Сроки', clock],
    ['channels', 'Каналы', ICON.channel],
    ['reports', 'Отчёты', IC.chart],
  ];

  function rail() {
    const badge = (n) => html`<span class="b">${n}</span>`;
    return html`<aside class="rail"><div class="logo">${IC.logo}</div><button class="ribtn on">${IC.grid}</button><button class="ribtn">${
      clock}${badge('2')}</button><button class="ribtn">${IC.bell}${badge('4')}</button><button class="ribtn" data-act="search" title="Поиск (Ctrl+K)">${
      IC.search}</button><button class="ribtn">${ICON.channel}${badge('9')}</button><button class="ribtn">${IC.users}</button><button class="ribtn">${
      IC.star}</button><button class="ribtn add">${IC.plus}</button><div class="sp"></div><button class="ribtn">${
      IC.squares}</button><div class="me">М</div></aside>`;
  }

  function sidebar() {
    const head = html`<aside class="side" id="side"><div class="sh"><b>HoardKit</b><span class="ch">${IC.updown}</span></div><div class="sfield">${
      IC.search}<input id="sideSearch" placeholder="Поиск по всему…" autocomplete="off" spellcheck="false" value="${
      state.search}"><kbd class="kbd">Ctrl K</kbd></div><button class="snav">${IC.star}<span>Избранное</span></button><button class="snav">${
      IC.chevR}<span>Веду я</span></button>`;
    const parts = [];
    const inProject = state.view === 'project';
    const shownId = state.projectId;
    for (const g of groups()) {
      const members = store.projects().filter((p) => p.group === g);
      const closed = state.groupsOpen[g] === false;
      parts.push(html`<button class="sgrp${closed ? ' closed' : ''}" data-grp="${g}"><span class="tri">${IC.chevD}</span><span>${
        g}</span><span class="cnt">${members.length}</span></button>`);
      if (closed) continue;
      for (const p of members) {
        parts.push(html`<button class="proj${inProject && shownId === p.id ? ' on' : ''}" data-proj="${p.id}">${
          sq('sq', projectColor(p), kindIcon(p.glyph))}<span class="pname">${p.name}</span><span class="ring" style="background:${
          ringColor(p)}"></span></button>`);
      }
    }
    parts.push(html`<button class="proj addproj">${IC.plus}<span class="pname">Новый проект</span></button>`);
    if (UPD.found) {
      parts.push(html`<button class="updpill" id="updPill">${IC.download}<span>Обновление ${UPD.found.version}</span></button>`);
    }
    if (host.APP_VERSION) parts.push(html`<div class="appver">HoardKit ${host.APP_VERSION}</div>`);
    return html`${head}${firstRows(parts)}</aside>`;
  }

  function shell() {
    const view = state.view;
    const tabs = TABS.map(([key, label, icon]) =>
      html`<button class="ttab${view === key ? ' on' : ''}" data-view="${key}">${icon}<span>${label}</span></button>`
    );
    return html`<div class="toptabs">${tabs}</div><div class="window">${rail()}${
      sidebar()}<main class="main" id="main"></main></div><div class="scrim" id="scrim"><div class="modal" id="modal"></div></div><div class="toast" id="toast"></div>`;
  }

  // ===========================================================================
  // Dialog layer
  // ===========================================================================

  function closeModal() {
    const scrim = $('#scrim');
    if (scrim) scrim.classList.remove('show');
  }

  // Fills the dialog layer with one dialog and shows it; the head's cross closes it.
  function showDialog(markup) {
    const modal = $('#modal');
    const scrim = $('#scrim');
    if (!modal || !scrim) return null;
    fill(modal, markup);
    scrim.classList.add('show');
    on($('#mx', modal), 'click', closeModal);
    return modal;
  }

  // The head of every dialog: its square (markup), the small kind line, the title and the cross.
  function dialogHead(square, ty, title) {
    return html`<div class="mhead">${square}
<div><div class="ty">${ty}</div><h3>${title}</h3></div>
<button class="x" id="mx" aria-label="Закрыть">${IC.x}</button></div>`;
  }

  // A field that a form needs filled: typing into it hides its error line. The function returned
  // gives the trimmed text, or '' after showing the error line and focusing the field.
  function requiredField(input, err) {
    on(input, 'input', () => err.classList.remove('show'));
    return () => {
      const text = input.value.trim();
      if (!text) {
        err.classList.add('show');
        input.focus();
      }
      return text;
    };
  }

  // True while the dialog that holds el is the one on screen.
  function dialogShows(el) {
    const scrim = document.getElementById('scrim');
    return el.isConnected && !!scrim && scrim.classList.contains('show') && scrim.contains(el);
  }

  // ===========================================================================
  // Frame: the full redraw and navigation
  // ===========================================================================

  function filterSide() {
    const q = norm(state.search.trim());
    document.querySelectorAll('.proj[data-proj]').forEach((row) => {
      const name = $('.pname', row);
      const hide = !!q && !norm(name ? name.textContent : '').includes(q);
      // Rows that keep their state are not written, so a keystroke restyles only the rows that change.
      if ((row.style.display === 'none') !== hide) row.style.display = hide ? 'none' : '';
    });
  }

  // The rest of the long lists, right after the frame that shows their first rows; sidebar rows
  // that come now are narrowed by the search like the others.
  function finishLists() {
    if (!hasLaterRows()) return;
    addLaterRows();
    filterSide();
  }

  function renderMain() {
    let view;
    if (state.search.trim()) view = viewSearch();
    else if (state.view === 'project') view = viewProject();
    else if (state.view === 'deadlines') view = viewDeadlines();
    else if (state.view === 'channels') view = viewChannels();
    else if (state.view === 'reports') view = viewReports();
    else view = viewDash();
    fill(document.getElementById('main'), view);
    if (hasLaterRows()) requestAnimationFrame(() => setTimeout(finishLists, 0));
  }

  // The sidebar field after a full draw: its text and the narrowed project rows.
  function wireSearch() {
    const field = $('#sideSearch');
    if (!field) return;
    field.value = state.search;
    filterSide();
  }

  // Full redraw. A fresh frame brings an empty, hidden dialog layer, so an open
  // dialog closes; keepDialog moves the open dialog (its nodes, input and
  // handlers) into the new frame instead. The frame's controls are served by the
  // handlers that `wireShell` and `wireMain` set once on the root element.
  function render(keepDialog) {
    const app = document.getElementById('app');
    const oldScrim = keepDialog ? document.getElementById('scrim') : null;
    const focused = oldScrim && oldScrim.contains(document.activeElement) ? document.activeElement : null;
    fill(app, shell());
    if (oldScrim) document.getElementById('scrim').replaceWith(oldScrim);
    wireSearch();
    renderMain();
    if (focused) focused.focus();
  }

  function openView(view) {
    clearSearch();
    selectView(view);
    render();
  }

  function openProject(id) {
    clearSearch();
    selectProject(id);
    render();
  }

  function focusSearch() {
    const field = $('#sideSearch');
    if (!field) return;
    field.focus();
    field.select();
  }

  // ===========================================================================
  // Watches: deadline reminders and update checks
  // ===========================================================================

  // One reminder check. The automatic one goes out at most once per start day (the marker, and
  // the host's record of the day for windows started together); the forced one from the settings
  // ignores the on/off switch and the marker.
  async function checkDeadlines(force) {
    const s = notifSettings();
    if (!s.enabled && !force) return;
    const due = allExpiring().filter((e) => e.d < 0 || e.d <= s.days);
    if (!due.length) {
      if (force) toast('В ближайшие ' + s.days + ' дн. сроков нет');
      return;
    }
    const day = ymd(today);
    const key = 'hk-notified-' + day;
    if (!force) {
      let sent = false;
      try {
        sent = localStorage.getItem(key) !== null;
      } catch (_) {
        // unreadable marker counts as absent
      }
      if (sent) return;
    }
    const lines = due.map((e) =>
      e.it.name + ' (' + e.p.name + ') — ' + dueWhen(e.d) + (renewalOff(e.it) ? ', без автопродления' : ''));
    const title = 'HoardKit: истекают сроки — ' + due.length;
    let body = lines.slice(0, 4).join('\n');
    if (due.length > 4) body += '\n…и ещё ' + (due.length - 4);
    if (hasHost) {
      try {
        // The automatic reminder names its day, so that of several windows started together
        // the host lets one show it.
        await invoke('notify', force ? { title, body } : { title, body, day });
      } catch (err) {
        toast('Уведомление не отправлено: ' + err);
        return;
      }
    } else {
      // No desktop to notify: the title stays on screen as the notice, since nothing was sent.
      toast(title);
    }
    try {
      localStorage.setItem(key, '1');
    } catch (_) {
      // without storage every automatic check that finds due items reminds again
    }
    if (force && hasHost) toast('Уведомление отправлено');
  }

  // A check at once, then every 3 hours, for the life of the page.
  const startDeadlineWatch = (() => {
    let deadlineTimer = null;
    return function startDeadlineWatch() {
      checkDeadlines(false);
      clearInterval(deadlineTimer);
      deadlineTimer = setInterval(() => checkDeadlines(false), DEADLINE_EVERY_MS);
    };
  })();

  // One check at a time; a call while one runs returns the current result at once.
  async function checkUpdate(manual) {
    if (!hasHost) return null;
    if (UPD.checking) return UPD.found;
    noteChecking(true);
    const before = UPD.found ? UPD.found.version : null;
    try {
      noteFound(await invoke('check_update'));
      // The redraws keep an open dialog as it is: only the sidebar's pill changes.
      if (UPD.found && UPD.found.version !== before) {
        render(true);
        if (!manual) toast('Доступна версия ' + UPD.found.version);
      } else if (!UPD.found && before !== null) {
        render(true);
      }
      if (manual && !UPD.found) toast('У вас последняя версия — ' + host.APP_VERSION);
    } catch (e) {
      noteFailure(String(e));
      if (manual) toast('Не удалось проверить: ' + UPD.lastError);
    } finally {
      noteChecking(false);
    }
    return UPD.found;
  }

  // Automatic checks: 5 seconds from now, then every 6 hours; none while switched off.
  const startUpdateWatch = (() => {
    let updTimer = null;
    let updFirstTimer = null;
    return function startUpdateWatch() {
      clearTimeout(updFirstTimer);
      clearInterval(updTimer);
      updFirstTimer = null;
      updTimer = null;
      if (updSettings().auto !== true) return;
      updFirstTimer = setTimeout(() => {
        updFirstTimer = null;
        checkUpdate(false);
      }, UPD_FIRST_MS);
      updTimer = setInterval(() => checkUpdate(false), UPD_EVERY_MS);
    };
  })();

  // ===========================================================================
  // Dialogs: items, projects, settings, the update prompt and the lock screen
  // ===========================================================================

  async function nativeOpen(cmd, path, msg) {
    if (!hasHost) {
      copy(path, 'Путь скопирован — десктоп-приложение открывает его нативно');
      return;
    }
    try {
      await invoke(cmd, { path });
      toast(msg);
    } catch (e) {
      toast(errText(e));
    }
  }

  // An item without a vault id (the sample register after a failed start) is deleted in the page.
  async function deleteItem(pid, idx) {
    const p = findProject(pid);
    const it = p && items(p)[idx];
    if (!it) return;
    const r = await applyChange('delete_item', { id: it.id }, () => store.deleteItemInMemory(p, idx),
      { inPageOnly: it.id == null });
    if (!r.ok) return;
    closeModal();
    render();
    toast('Удалено');
  }

  function typeOptions(chosen) {
    const opts = Object.keys(TYPES).map((k) => html`<option value="${k}"${k === chosen ? ' selected' : ''}>${TYPES[k]}</option>`);
    // A kind the page does not know stays selectable, so saving does not change it silently.
    if (chosen != null && !has(TYPES, chosen)) {
      opts.unshift(html`<option value="${chosen}" selected>${chosen}</option>`);
    }
    return html`${opts}`;
  }

  // `back` opens the dialog that Cancel returns to.
  function openEdit(pid, idx, back) {
    const p = findProject(pid);
    const it = p && items(p)[idx];
    if (!it) return;
    const fields = it.fields || {};
    const had = itemHasSecret(it);
    const fieldRows = Object.keys(fields)
      .map((k) => html`<div class="fld"><label>${k}</label><input data-fk="${k}" autocomplete="off" value="${fields[k] == null ? '' : fields[k]}"></div>`);
    const modal = showDialog(html`${dialogHead(sq('ic', projectColor(p), IC.pencil), p.name, 'Редактировать')}<form class="form" id="editForm" novalidate>
<div class="fld"><label for="eType">Тип</label><select id="eType">${typeOptions(it.type)}</select></div>
<div class="fld"><label for="eName">Название</label><input id="eName" autocomplete="off" value="${it.name == null ? '' : it.name}">
<div class="err" id="eErr">Введите название</div></div>
<div class="fld"><label for="eSub">Описание</label><input id="eSub" autocomplete="off" value="${it.sub == null ? '' : it.sub}"></div>
<div class="fld"><label for="eExp">Истекает</label><input type="date" id="eExp" value="${it.exp || ''}"></div>
${fieldRows}
<div class="fld"><label for="eSecret">${had ? 'Новый секрет (пусто — без изменений)' : 'Секрет (необязательно)'}</label><input type="text" id="eSecret" autocomplete="off" spellcheck="false"${had ? html` placeholder="${MASK}"` : ''}></div>
<div class="actions"><button type="button" class="ghost" id="cancel">Отмена</button><button type="submit" class="btn">Сохранить</button></div>
</form>`);
    if (!modal) return;
    const nameOf = requiredField($('#eName', modal), $('#eErr', modal));
    on($('#cancel', modal), 'click', back);
    on($('#editForm', modal), 'submit', async (ev) => {
      ev.preventDefault();
      const name = nameOf();
      if (!name) return;
      const newFields = {};
      modal.querySelectorAll('input[data-fk]').forEach((el) => {
        newFields[el.dataset.fk] = el.value;
      });
      const data = {
        type: $('#eType', modal).value,
        name,
        sub: $('#eSub', modal).value.trim(),
        exp: $('#eExp', modal).value || null,
        fields: newFields,
      };
      for (const k of CARRIED_KEYS) if (it[k] !== undefined) data[k] = it[k];
      const typed = $('#eSecret', modal).value;
      const secret = typed ? typed : null;
      const r = await applyChange('update_item', { id: it.id, data, secret }, () => store.updateItemInMemory(it, data, secret));
      if (!r.ok) return;
      closeModal();
      render();
      toast('Сохранено');
    });
  }

  function openModal(pid, idx) {
    const p = findProject(pid);
    const it = p && items(p)[idx];
    if (!it) return;
    const fields = it.fields || {};
    let ty = typeLabel(it.type);
    if (it.type === 'channel') ty += ' · ' + fieldText(it, 'Платформа');
    const rows = Object.keys(fields).map((k) => {
      const v = textOf(fields[k]);
      const alarm = v.includes('ВЫКЛ') ? html` style="color:var(--bad);font-weight:500"` : '';
      return html`<div class="mrow"><div class="k">${k}</div><div class="v${isMonoLabel(k) ? ' mono' : ''}"${alarm}>${v}</div></div>`;
    });
    if (itemHasSecret(it)) {
      rows.push(html`<div class="mrow"><div class="k">Секрет</div><div class="v secret">
<span class="mono secval" id="secVal">${MASK}</span>
<span class="secbtns"><button class="mini" id="secToggle">${IC.eye}<span>показать</span></button>
<button class="mini" id="secCopy">${IC.copy}копировать</button></span></div></div>`);
    }
    let extra = '';
    if (it.type === 'folder' && it.path) {
      const note = hasHost
        ? 'Действие выполняет десктоп-приложение — папка откроется нативно.'
        : 'В браузере путь копируется в буфер; десктоп-приложение откроет файловый менеджер или редактор.';
      extra = html`<div class="nativerow"><button class="mini primary" id="revealBtn">${ICON.folder}Открыть в файловом менеджере</button>
<button class="mini" id="codeBtn">${IC.code}Открыть в VS Code</button>
<button class="mini" id="copyPath">${IC.copy}Копировать путь</button></div>
<div style="color:var(--ink-3);font-size:11.5px;margin-top:8px">${note}</div>`;
    }
    const link = fieldText(it, 'Ссылка');
    if (it.type === 'channel' && link) {
      extra = html`<div class="nativerow"><button class="mini primary" id="openLink">${IC.external}Открыть канал</button>
<button class="mini" id="copyLink">${IC.copy}Копировать ссылку</button></div>`;
    }
    const modal = showDialog(html`${dialogHead(itemSquare('ic', p, it), ty, it.name)}${rows}<div style="margin-top:10px">${
      expBadge(it)}</div>${extra}<div class="mfoot" id="mfoot"><button class="mini" id="editBtn">${IC.pencil}Изменить</button>
<button class="mini danger" id="delBtn">${IC.trash}Удалить</button></div>`);
    if (!modal) return;

    // The secret lives as long as this opening of the dialog.
    const secret = { text: null, shown: false };
    const secVal = $('#secVal', modal);
    const fetchSecret = async () => {
      if (secret.text === null) secret.text = await getSecret(it);
      return secret.text;
    };
    if (secVal) {
      const toggle = $('#secToggle', modal);
      on(toggle, 'click', async () => {
        try {
          await fetchSecret();
        } catch (e) {
          toast(errText(e));
          return;
        }
        secret.shown = !secret.shown;
        secVal.textContent = secret.shown ? secret.text : MASK;
        $('span', toggle).textContent = secret.shown ? 'скрыть' : 'показать';
      });
      on($('#secCopy', modal), 'click', async () => {
        let value;
        try {
          value = await fetchSecret();
        } catch (e) {
          toast(errText(e));
          return;
        }
        copy(value, 'Секрет скопирован');
      });
    }
    const onClick = (sel, fn) => {
      const el = $(sel, modal);
      if (el) on(el, 'click', fn);
    };
    onClick('#revealBtn', () => nativeOpen('reveal_path', it.path, 'Открываю в файловом менеджере…'));
    onClick('#codeBtn', () => nativeOpen('open_in_editor', it.path, 'Открываю в VS Code…'));
    onClick('#copyPath', () => copy(it.path, 'Путь скопирован'));
    onClick('#openLink', () => openExternal(/^https?:/.test(link) ? link : 'https://' + link));
    onClick('#copyLink', () => copy(link, 'Ссылка скопирована'));
    onClick('#editBtn', () => openEdit(pid, idx, () => openModal(pid, idx)));
    onClick('#delBtn', () => {
      const foot = $('#mfoot', modal);
      fill(foot, html`<span style="font-size:12.5px;color:var(--ink-2);margin-right:auto">Удалить безвозвратно?</span>
<button class="mini" id="delNo">Отмена</button><button class="mini danger" id="delYes">Удалить</button>`);
      on($('#delNo', foot), 'click', () => openModal(pid, idx));
      on($('#delYes', foot), 'click', () => deleteItem(pid, idx));
    });
  }

  function openAdd() {
    const p = findProject(state.projectId);
    if (!p) return;
    const modal = showDialog(html`${dialogHead(sq('ic', projectColor(p), IC.plus), p.name, 'Новая сущность')}<form class="form" id="addForm" novalidate>
<div class="fld"><label for="fType">Тип</label><select id="fType">${typeOptions('domain')}</select></div>
<div class="fld"><label for="fName">Название</label><input id="fName" autocomplete="off" placeholder="например, studio-site.ru">
<div class="err" id="errName">Введите название</div></div>
<div class="fld"><label for="fSub">Описание / провайдер</label><input id="fSub" autocomplete="off" placeholder="ДоменЦентр · автопродление вкл."></div>
<div class="fld"><label for="fExp">Истекает (необязательно)</label><input type="date" id="fExp"></div>
<div class="actions"><button type="button" class="ghost" id="cancel">Отмена</button><button type="submit" class="btn">Сохранить</button></div>
</form>`);
    if (!modal) return;
    const nameOf = requiredField($('#fName', modal), $('#errName', modal));
    on($('#cancel', modal), 'click', closeModal);
    on($('#addForm', modal), 'submit', async (ev) => {
      ev.preventDefault();
      const name = nameOf();
      if (!name) return;
      const type = $('#fType', modal).value;
      const data = {
        type,
        name,
        sub: $('#fSub', modal).value.trim() || typeLabel(type),
        exp: $('#fExp', modal).value || null,
        fields: { 'Добавлено': ymd(new Date()) },
      };
      const r = await applyChange('add_item', { projectId: p.id, data, secret: null }, () => store.addItemInMemory(p, data));
      if (!r.ok) return;
      closeModal();
      setFilter('all');
      render();
      toast('Добавлено в «' + p.name + '»');
    });
  }

  // `back` opens the form again when the deletion is cancelled.
  function confirmDeleteProject(p, back) {
    const row = $('#pActions');
    if (!row) return;
    const n = items(p).length;
    const clause = n >= 1 ? 'и ' + n + ' ' + plural(n, 'запись', 'записи', 'записей') + ' в нём' : '';
    fill(row, html`<span style="font-size:12.5px;color:var(--ink-2);margin-right:auto">Удалить «${p.name}» ${clause} безвозвратно?</span>
<button type="button" class="mini" id="pdNo">Отмена</button><button type="button" class="mini danger" id="pdYes">Удалить</button>`);
    on($('#pdNo', row), 'click', back);
    on($('#pdYes', row), 'click', async () => {
      const r = await applyChange('delete_project', { id: p.id }, () => store.deleteProjectInMemory(p));
      if (!r.ok) return;
      selectView('dash');
      leaveProject();
      closeModal();
      render();
      toast('Проект «' + p.name + '» удалён');
    });
  }

  function openProjectForm(pid) {
    const p = pid == null ? null : findProject(pid);
    if (pid != null && !p) return;
    const gs = groups();
    let group = '';
    if (p) {
      group = p.group;
    } else if (state.view === 'project' && !state.search.trim()) {
      const shown = findProject(state.projectId);
      if (shown) group = shown.group;
    }
    if (!group) group = gs[0];
    let color = p ? projectColor(p) : PROJ_COLORS[0];
    let glyph = (p && p.glyph) || PROJ_GLYPHS[0][0];
    const colors = PROJ_COLORS.slice();
    if (!colors.includes(color)) colors.unshift(color);
    const glyphs = PROJ_GLYPHS.map((g) => g.slice());
    if (p && p.glyph && !glyphs.some((g) => g[0] === p.glyph) && has(ICON, p.glyph)) {
      glyphs.unshift([p.glyph, typeLabel(p.glyph)]);
    }
    const desc = p && p.desc !== 'Новый проект' ? p.desc || '' : '';
    const modal = showDialog(html`<div class="mhead"><span class="ic" id="npIc" style="background:${color}">${kindIcon(glyph)}</span>
<div><div class="ty">${p ? p.name : 'Проекты'}</div><h3>${p ? 'Настройки проекта' : 'Новый проект'}</h3></div>
<button class="x" id="mx" aria-label="Закрыть">${IC.x}</button></div>
<form class="form" id="projForm" novalidate>
<div class="fld"><label for="pName">Название</label><input id="pName" autocomplete="off" placeholder="например, studio-site.ru" value="${p ? p.name : ''}">
<div class="err" id="pErr">Введите название</div></div>
<div class="fld"><label for="pGroup">Группа</label><select id="pGroup">${gs
      .map((g) => html`<option value="${g}"${g === group ? ' selected' : ''}>${g}</option>`)}<option value="__new">Новая группа…</option></select>
<input id="pGroupNew" autocomplete="off" placeholder="Название группы" style="display:none;margin-top:8px">
<div class="err" id="pgErr">Введите название группы</div></div>
<div class="fld"><label for="pDesc">Описание (необязательно)</label><input id="pDesc" autocomplete="off" placeholder="Интернет-магазин · Next.js + Postgres" value="${desc}"></div>
<div class="fld"><label>Цвет</label><div class="swatches">${colors
      .map((c) => html`<button type="button" class="swatch${c === color ? ' on' : ''}" data-color="${c}" style="background:${c}" aria-label="Цвет ${c}"></button>`)}</div></div>
<div class="fld"><label>Значок</label><div class="glyphs">${glyphs
      .map(([k, title]) => html`<button type="button" class="glyph${k === glyph ? ' on' : ''}" data-glyph="${k}" title="${title}">${kindIcon(k)}</button>`)}</div></div>
<div class="actions" id="pActions">${p ? html`<button type="button" class="mini danger" id="pDel" style="margin-right:auto">Удалить проект</button>` : ''}<button type="button" class="ghost" id="cancel">Отмена</button><button type="submit" class="btn">${p ? 'Сохранить' : 'Создать'}</button></div>
</form>`);
    if (!modal) return;
    const nameIn = $('#pName', modal);
    const groupSel = $('#pGroup', modal);
    const groupNew = $('#pGroupNew', modal);
    const groupErr = $('#pgErr', modal);
    const head = $('#npIc', modal);
    const nameOf = requiredField(nameIn, $('#pErr', modal));
    const newGroupOf = requiredField(groupNew, groupErr);
    on(groupSel, 'change', () => {
      const isNew = groupSel.value === '__new';
      groupNew.style.display = isNew ? '' : 'none';
      groupErr.classList.remove('show');
      if (isNew) groupNew.focus();
    });
    for (const b of $$('.swatch', modal)) {
      on(b, 'click', () => {
        for (const x of $$('.swatch', modal)) x.classList.toggle('on', x === b);
        color = b.dataset.color;
        head.style.background = color;
      });
    }
    for (const b of $$('.glyph', modal)) {
      on(b, 'click', () => {
        for (const x of $$('.glyph', modal)) x.classList.toggle('on', x === b);
        glyph = b.dataset.glyph;
        fill(head, kindIcon(glyph));
      });
    }
    on($('#cancel', modal), 'click', closeModal);
    if (p) on($('#pDel', modal), 'click', () => confirmDeleteProject(p, () => openProjectForm(p.id)));
    on($('#projForm', modal), 'submit', async (ev) => {
      ev.preventDefault();
      const name = nameOf();
      if (!name) return;
      // The listed groups have names; only a new one may be left empty.
      const chosen = groupSel.value === '__new' ? newGroupOf() : groupSel.value;
      if (!chosen) return;
      const descText = $('#pDesc', modal).value.trim() || 'Новый проект';
      if (p) {
        const patch = { name, group: chosen, color, glyph, desc: descText };
        const r = await applyChange('update_project', { id: p.id, data: patch }, () => store.updateProjectInMemory(p, patch));
        if (!r.ok) return;
        openGroup(chosen);
        closeModal();
        render();
        toast('Сохранено');
        return;
      }
      const data = { name, group: chosen, color, glyph, desc: descText, spend: '₽ 0', trend: [0, 0, 0] };
      const r = await applyChange('add_project', { data }, () => store.addProjectInMemory(data));
      if (!r.ok) return;
      openGroup(chosen);
      selectProject(r.value);
      closeModal();
      render();
      toast('Проект «' + name + '» создан');
    });
    nameIn.focus();
  }

  function openAddProject() {
    openProjectForm(null);
  }

  function openUpdate() {
    const u = UPD.found;
    if (!u) return;
    const modal = showDialog(html`${dialogHead(sq('ic', 'var(--blue)', IC.download), 'HoardKit · сейчас ' + u.current,
      'Доступна версия ' + u.version)}${u.date ? html`<p class="upddate">Выпущена ${fmtDateLong(u.date)}</p>` : ''}${
      u.notes ? html`<div class="updnotes">${u.notes}</div>` : ''}<p>Данные и ключи остаются на месте. Установщик проверяется по цифровой подписи; HoardKit закроется и откроется уже новой версией.</p><div class="updprog" id="updProg" hidden><span class="bar"><span id="updBar" style="width:0"></span></span><span id="updTxt">Скачивание…</span></div><div class="err" id="updErr"></div><div class="form"><div class="actions"><button type="button" class="ghost" id="cancel">Позже</button><button type="button" class="btn" id="updGo">${
      IC.download}Установить и перезапустить</button></div></div>`);
    if (!modal) return;
    const prog = $('#updProg', modal);
    const bar = $('#updBar', modal);
    const txt = $('#updTxt', modal);
    const err = $('#updErr', modal);
    const cancel = $('#cancel', modal);
    const go = $('#updGo', modal);
    on(cancel, 'click', closeModal);

    const onProgress = (m) => {
      if (!m || typeof m !== 'object') return;
      if (m.event === 'chunk') {
        const d = m.data && typeof m.data === 'object' ? m.data : m;
        const total = d.total;
        if (total != null && total !== 0) {
          bar.style.width = Math.min(100, (d.downloaded / total) * 100).toFixed(1) + '%';
          txt.textContent = 'Скачивание… ' + mb(d.downloaded) + ' из ' + mb(total) + ' МБ';
        } else {
          txt.textContent = 'Скачивание… ' + mb(d.downloaded) + ' МБ';
        }
      } else if (m.event === 'finished') {
        bar.style.width = '100%';
        txt.textContent = 'Подпись проверена, запускаю установку…';
      }
    };

    on(go, 'click', async () => {
      go.disabled = true;
      cancel.disabled = true;
      prog.hidden = false;
      err.classList.remove('show');
      const ChannelType = (HOST.core && HOST.core.Channel) || HOST.Channel;
      const channel = new ChannelType();
      channel.onmessage = onProgress;
      try {
        // On success the program ends to let the installer run; nothing answers.
        await invoke('install_update', { onProgress: channel });
      } catch (e) {
        err.textContent = 'Не удалось обновить: ' + String(e);
        err.classList.add('show');
        go.disabled = false;
        cancel.disabled = false;
        prog.hidden = true;
        forgetFound();
        checkUpdate(false);
      }
    });
  }

  function openSettings() {
    const s = notifSettings();
    let updStatus = '';
    if (!hasHost) updStatus = 'Только в десктоп-приложении';
    else if (UPD.found) updStatus = 'Доступна ' + UPD.found.version;
    else if (UPD.lastError) updStatus = 'Последняя проверка не удалась';
    const pwText = hasHost
      ? 'Секреты шифруются AES-256-GCM. Ключ хранится в системном хранилище ключей (автовход). ' +
        'Задайте мастер-пароль, чтобы перенести базу на другой компьютер.'
      : 'Доступно только в десктоп-приложении (в браузере — демо-режим без шифрования).';
    const disabled = hasHost ? '' : ' disabled';
    const version = host.APP_VERSION ? ' · версия ' + host.APP_VERSION : '';
    const modal = showDialog(html`${[
      html`<div class="mhead">${sq('ic', '#3a4668', IC.gear)}<div><div class="ty">HoardKit${version}</div><h3>Настройки</h3></div><button type="button" class="x" id="mx">${
        IC.x}</button></div>`,
      html`<div class="setblock form"><div class="setttl">Уведомления о сроках</div><label class="chk"><input type="checkbox" id="nOn"${
        s.enabled ? ' checked' : ''}><span>Напоминать о продлении доменов, SSL, хостинга и подписок</span></label><div class="fld"><label for="nDays">За сколько дней предупреждать</label><input type="number" id="nDays" min="1" max="90" value="${
        s.days}"></div><button type="button" class="mini" id="nTest">${IC.bell}Проверить сейчас</button></div>`,
      html`<div class="setblock form"><div class="setttl">Обновления</div><label class="chk"><input type="checkbox" id="uAuto"${
        updSettings().auto === true ? ' checked' : ''}${disabled}><span>Проверять автоматически (при запуске и раз в 6 часов)</span></label><div class="nativerow"><button type="button" class="mini" id="uCheck"${
        disabled}>${IC.refresh}Проверить обновления</button><span class="ustat" id="uStat">${updStatus}</span></div></div>`,
      html`<form class="form" id="pwForm"><div class="setttl">Мастер-пароль</div><p class="setnote">${pwText}</p><div class="fld"><label for="np">Новый мастер-пароль</label><input type="password" id="np" placeholder="минимум 4 символа" autocomplete="new-password"${
        disabled}><div class="err" id="npErr">Минимум 4 символа</div></div><div class="actions"><button type="button" class="ghost" id="cancel">Закрыть</button><button type="submit" class="btn"${
        disabled}>Сохранить</button></div></form>`,
    ]}`);
    if (!modal) return;
    on($('#cancel', modal), 'click', closeModal);

    const nOn = $('#nOn', modal);
    const nDays = $('#nDays', modal);
    const storeNotif = () => saveNotif({ enabled: nOn.checked, days: reminderDays(nDays.value) });
    on(nOn, 'change', storeNotif);
    on(nDays, 'input', storeNotif);
    on($('#nTest', modal), 'click', () => {
      storeNotif();
      checkDeadlines(true);
    });

    const uStat = $('#uStat', modal);
    if (hasHost) {
      on($('#uAuto', modal), 'change', (e) => {
        saveUpd({ auto: e.target.checked });
        startUpdateWatch();
      });
      on($('#uCheck', modal), 'click', async () => {
        uStat.textContent = 'Проверяю…';
        const found = await checkUpdate(true);
        if (!dialogShows(uStat)) return;
        if (found) {
          closeModal();
          openUpdate();
        } else {
          uStat.textContent = UPD.lastError ? 'Не удалось: ' + UPD.lastError : 'Установлена последняя версия';
        }
      });
    }

    const np = $('#np', modal);
    const npErr = $('#npErr', modal);
    const showPwErr = (text) => {
      npErr.textContent = text;
      npErr.classList.add('show');
    };
    on(np, 'input', () => npErr.classList.remove('show'));
    on($('#pwForm', modal), 'submit', async (e) => {
      e.preventDefault();
      if (!hasHost) return;
      const password = np.value;
      if (password.length < 4) {
        showPwErr('Минимум 4 символа');
        return;
      }
      try {
        await invoke('set_master_password', { password });
      } catch (err) {
        showPwErr(String(err));
        return;
      }
      np.value = '';
      if (dialogShows(np)) closeModal();
      toast('Мастер-пароль сохранён');
    });
  }

  // Shown when the vault did not unlock itself. A successful password unlock carries the
  // start-up on (`unlocked`, from its version step); while a call is pending further presses
  // are ignored, so one unlock cannot run that continuation (and start the watches) twice.
  function renderLock(unlocked) {
    fill(document.getElementById('app'), html`<div class="lock"><form class="lockbox" id="lockForm"><div class="logo">${
      IC.logo}</div><h1>HoardKit</h1><p>Хранилище зашифровано. Введите мастер-пароль.</p><input type="password" id="pw" placeholder="Мастер-пароль" autocomplete="current-password"><div class="err" id="pwErr">Неверный пароль</div><button type="submit" class="btn" id="pwBtn">Разблокировать</button></form></div>`);
    const pw = $('#pw');
    const pwErr = $('#pwErr');
    let busy = false;
    on($('#lockForm'), 'submit', async (e) => {
      e.preventDefault();
      if (busy) return;
      busy = true;
      pwErr.classList.remove('show');
      let accepted = false;
      try {
        accepted = (await invoke('unlock_with_password', { password: pw.value })) === true;
      } catch (_) {
        // every refusal reads as a wrong password
      }
      if (!accepted) {
        pwErr.classList.add('show');
        busy = false;
        return;
      }
      try {
        await unlocked();
      } catch (_) {
        // the register could not be read: the lock screen stays and the user may press again
      }
      busy = false;
    });
    pw.focus();
  }

  // ===========================================================================
  // Controls: handlers set once on the root element, which every redraw keeps
  // ===========================================================================

  // The frame's controls: the top tabs, the sidebar with its search field, the rail, the update
  // pill, and a click beside an open dialog.
  function wireShell() {
    const app = document.getElementById('app');
    on(app, 'click', (e) => {
      if (e.target.id === 'scrim') {
        closeModal();
        return;
      }
      const el = e.target.closest('.toptabs [data-view], #side [data-proj], #side [data-grp], #side .addproj, ' +
        '.rail [data-act="search"], #updPill');
      if (!el) return;
      const d = el.dataset;
      if (d.view !== undefined) {
        leaveProject();
        openView(d.view);
      } else if (d.proj !== undefined) {
        openProject(d.proj);
      } else if (d.grp !== undefined) {
        toggleGroup(d.grp);
        render();
      } else if (el.id === 'updPill') {
        openUpdate();
      } else if (d.act !== undefined) {
        focusSearch();
      } else {
        openAddProject();
      }
    });
    on(app, 'input', (e) => {
      if (e.target.id !== 'sideSearch') return;
      setSearch(e.target.value);
      filterSide();
      renderMain();
    });
    on(app, 'keydown', (e) => {
      const field = e.target;
      if (field.id !== 'sideSearch') return;
      if (e.key === 'Escape') {
        if (!state.search) return;
        e.stopPropagation();
        setSearch('');
        field.value = '';
        filterSide();
        renderMain();
      } else if (e.key === 'Enter') {
        e.preventDefault();
        const main = $('#main');
        const first = main && main.querySelector('[data-open], .prow[data-proj]');
        if (first) first.click();
      }
    });
  }

  // One handler serves every control of the main area, however many rows a view draws.
  function wireMain() {
    on(document.getElementById('app'), 'click', (e) => {
      const main = $('#main');
      const el = e.target.closest('[data-open], [data-proj], [data-view], [data-chip], #addEntity, #editProject, #tuneBtn');
      if (!el || !main || !main.contains(el)) return;
      const d = el.dataset;
      if (d.open !== undefined) {
        const cut = d.open.lastIndexOf(':');
        openModal(d.open.slice(0, cut), Number(d.open.slice(cut + 1)));
      } else if (d.proj !== undefined) {
        openProject(d.proj);
      } else if (d.view !== undefined) {
        openView(d.view);
      } else if (d.chip !== undefined) {
        setFilter(d.chip);
        render();
      } else if (el.id === 'addEntity') {
        openAdd();
      } else if (el.id === 'editProject') {
        openProjectForm(state.projectId);
      } else {
        openSettings();
      }
    });
  }

  // ===========================================================================
  // Start-up
  // ===========================================================================

  wireShell();
  wireMain();

  // One listener for the whole page: Escape closes the dialog; Ctrl/Meta+K or +F focus the search
  // by physical key, so the shortcuts work with any keyboard layout.
  on(document, 'keydown', (e) => {
    if (e.key === 'Escape') {
      closeModal();
      return;
    }
    if ((e.ctrlKey || e.metaKey) && !e.altKey && (e.code === 'KeyK' || e.code === 'KeyF')) {
      const scrim = $('#scrim');
      if (scrim && scrim.classList.contains('show')) return;
      e.preventDefault();
      focusSearch();
    }
  });

  // Steps after the vault is open: version, register, first drawing, watches.
  // Also the continuation after a password unlock on the lock screen.
  async function continueStart() {
    await host.loadVersion();
    await loadTree();
    render();
    startDeadlineWatch();
    startUpdateWatch();
  }

  // The web font's style sheet is marked for print so that neither the first frame nor this
  // script waits for the network; it applies to the screen once it has arrived, if ever.
  function applyWebFontOnArrival() {
    const link = document.getElementById('web-font');
    if (!link) return;
    // The loaded sheet's own media list: changing the link's attribute would fetch it again.
    const apply = () => { link.sheet.media.mediaText = 'all'; };
    if (link.sheet) apply();
    else on(link, 'load', apply, { once: true });
  }

  async function boot() {
    applyWebFontOnArrival();
    if (!hasHost) {
      store.useSample();
      render();
      return;
    }
    try {
      let status = await invoke('vault_status');
      if (!status.initialized) {
        const made = await invoke('init_vault');
        // Only the start whose init_vault made the vault holds its key now; when another start
        // made it in between, this one opens it below like any existing vault.
        if (made.unlocked) {
          await invoke('seed', { projects: DEMO });
          status = await invoke('vault_status');
        }
      }
      if (!status.unlocked) {
        const unlocked = await invoke('unlock_auto');
        if (!unlocked) {
          renderLock(continueStart);
          return;
        }
      }
      await continueStart();
    } catch (e) {
      store.useSample();
      render();
      try {
        toast('Хранилище недоступно, демо-режим: ' + e);
      } catch (_) {
        // the fallback register is on screen; the notice is optional
      }
    }
  }

  boot();
})();
