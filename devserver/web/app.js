// The demo web workspace of brenvox-devserver: a small single-page application under
// /s/{store}/app/ that talks to the desktop shell through window.ReactNativeWebView.
(function () {
  'use strict';

  const slug = decodeURIComponent(location.pathname.split('/')[2] || '');
  const base = '/s/' + encodeURIComponent(slug);
  const appBase = base + '/app';
  const pollMs = 2000;
  // A request that has not answered by then is given up: a hung server must not hold the page.
  const requestTimeoutMs = 5000;
  // A posted batch could still die with a crashing renderer until it has had this long to leave
  // for the shell; until then a reload sends it again.
  const settleMs = 1000;
  const backoffMs = [500, 1000, 2000, 4000, 8000];

  const state = {
    session: null,
    latest: 0,
    unread: -1,
    ready: false,
    expired: false,
    fullscreen: false,
    posted: [],
    received: [],
    carried: [], // {at, latest} of the batches posted lately, oldest first
    polling: false,
    stream: { live: false, attempt: 0, heartbeatMs: 10000, socket: null, retry: 0 },
  };
  window.brenvoxDemo = state; // for tests and curious developers

  class AuthError extends Error {}

  const $ = (id) => document.getElementById(id);

  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attrs || {})) {
      if (key === 'class') node.className = value;
      else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
      else node.setAttribute(key, value);
    }
    for (const child of children) {
      if (child !== null && child !== undefined) node.append(child);
    }
    return node;
  }

  function log(direction, text) {
    const list = $('log');
    list.prepend(el('li', { class: direction }, (direction === 'in' ? '← ' : '→ ') + text));
    while (list.children.length > 40) list.lastChild.remove();
  }

  function post(message) {
    const text = JSON.stringify(message);
    state.posted.push(message);
    log('out', text);
    const bridge = window.ReactNativeWebView;
    if (bridge && typeof bridge.postMessage === 'function') bridge.postMessage(text);
  }

  async function api(path, options) {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), requestTimeoutMs);
    try {
      const response = await fetch(base + '/api' + path, Object.assign({
        credentials: 'same-origin',
        headers: { 'Accept': 'application/json', 'Content-Type': 'application/json' },
        signal: controller.signal,
      }, options || {}));
      if (response.status === 401) throw new AuthError('signed out');
      if (!response.ok) throw new Error('HTTP ' + response.status);
      return await response.json();
    } catch (error) {
      if (error && error.name === 'AbortError') throw new Error('逾時');
      throw error;
    } finally {
      clearTimeout(timer);
    }
  }

  // ---- routing -------------------------------------------------------------------------

  function currentPath() {
    const rest = location.pathname.startsWith(appBase) ? location.pathname.slice(appBase.length) : '/';
    return (rest.replace(/^\/+/, '/') || '/');
  }

  // What deep links and the shell carry: the path after "app" with its query.
  function workspacePath() {
    return currentPath() + location.search;
  }

  function isSafePath(path) {
    return typeof path === 'string' && path.startsWith('/') && !path.startsWith('//');
  }

  function navigate(path, highlightId) {
    if (!isSafePath(path)) return;
    history.pushState({}, '', appBase + path);
    render(highlightId);
  }

  function routeLink(path, text) {
    return el('a', { href: appBase + path, 'data-route': path }, text);
  }

  document.addEventListener('click', (event) => {
    const link = event.target.closest && event.target.closest('a[data-route]');
    if (!link || event.button !== 0 || event.metaKey || event.ctrlKey) return;
    event.preventDefault();
    navigate(link.getAttribute('data-route'));
  });
  window.addEventListener('popstate', () => render());

  async function render(highlightId) {
    const path = currentPath();
    const view = $('view');
    for (const link of document.querySelectorAll('.sidebar a')) {
      const route = link.getAttribute('data-route');
      link.classList.toggle('active', path === route || path.startsWith(route + '/') || (route === '/orders' && path === '/'));
    }
    if (!state.session) return;
    try {
      let content;
      const parts = path.split('?')[0].split('/').filter(Boolean);
      if (parts.length === 0 || (parts[0] === 'orders' && parts.length === 1)) content = await ordersPage();
      else if (parts[0] === 'orders') content = await orderPage(parts[1]);
      else if (parts[0] === 'chats') content = await chatsPage(parts[1]);
      else if (parts[0] === 'notifications') content = await notificationsPage(highlightId);
      else if (parts[0] === 'settings') content = settingsPage();
      else if (parts[0] === 'print') content = await printPage();
      else content = el('div', {}, el('h1', {}, '找不到這個頁面'), el('p', { class: 'muted' }, path));
      view.replaceChildren(content);
      document.title = (content.dataset.title || 'brenvox') + '｜' + state.session.store.name;
    } catch (error) {
      if (error instanceof AuthError) signedOut();
      else view.replaceChildren(el('p', { class: 'banner' }, '載入失敗：' + error.message));
    }
  }

  // ---- pages ---------------------------------------------------------------------------

  function money(n) { return 'NT$ ' + Number(n).toLocaleString('zh-TW'); }

  async function ordersPage() {
    const { orders } = await api('/orders');
    const rows = orders.map((o) => el('tr', {},
      el('td', {}, routeLink('/orders/' + o.id, o.number)), el('td', {}, o.status),
      el('td', {}, money(o.total)), el('td', { class: 'muted' }, new Date(o.createdAt).toLocaleTimeString('zh-TW'))));
    const page = el('div', {}, el('h1', {}, '訂單'),
      orders.length ? el('table', {}, el('tr', {}, el('th', {}, '編號'), el('th', {}, '狀態'), el('th', {}, '金額'), el('th', {}, '時間')), ...rows)
        : el('p', { class: 'muted' }, '還沒有訂單。新訂單會自動出現。'));
    page.dataset.title = '訂單';
    return page;
  }

  async function orderPage(id) {
    const order = await api('/orders/' + encodeURIComponent(id)).catch((e) => { if (e instanceof AuthError) throw e; return null; });
    const page = el('div', {}, routeLink('/orders', '← 訂單'));
    page.dataset.title = '訂單 ' + (order ? order.number : id);
    if (!order) { page.append(el('h1', {}, '找不到這筆訂單')); return page; }
    page.append(el('h1', {}, '訂單 ' + order.number), el('div', { class: 'card', id: 'order-' + order.id },
      el('p', {}, '狀態：' + order.status),
      el('ul', {}, ...order.items.map((i) => el('li', {}, i.name + ' × ' + i.qty + '　' + money(i.price * i.qty)))),
      el('p', {}, el('strong', {}, '合計 ' + money(order.total)))));
    return page;
  }

  async function chatsPage(id) {
    const { chats } = await api('/chats');
    const page = el('div', {}, el('h1', {}, '客服'));
    page.dataset.title = '客服';
    for (const chat of chats) {
      const card = el('div', { class: 'card' + (String(chat.id) === id ? ' highlight' : '') },
        el('strong', {}, chat.customer), el('p', {}, chat.last));
      page.append(card);
    }
    return page;
  }

  async function notificationsPage(highlightId) {
    const { notifications } = await api('/notifications');
    const page = el('div', {}, el('h1', {}, '通知'),
      el('div', { class: 'no-print' }, el('button', { onclick: markAllRead }, '全部標為已讀')));
    page.dataset.title = '通知';
    if (!notifications.length) page.append(el('p', { class: 'muted' }, '沒有通知。'));
    for (const n of notifications) {
      page.append(el('div', { class: 'card' + (n.id === highlightId ? ' highlight' : ''), id: 'notification-' + n.id },
        el('strong', {}, (n.read ? '' : '● ') + n.title), el('p', {}, n.body), routeLink(n.path, '開啟')));
    }
    return page;
  }

  function settingsPage() {
    const s = state.session;
    const page = el('div', {}, el('h1', {}, '設定'),
      el('div', { class: 'card' }, el('p', {}, '使用者：' + s.user.displayName), el('p', {}, '公司：' + s.store.name)),
      el('div', { class: 'buttons' },
        el('button', { onclick: () => post({ type: 'app:settings' }) }, 'App 設定'),
        el('button', { onclick: () => post({ type: 'auth:logout' }) }, '登出')));
    page.dataset.title = '設定';
    return page;
  }

  async function printPage() {
    const { orders } = await api('/orders');
    const order = orders[0];
    const status = el('p', { class: 'muted no-print', id: 'print-status' }, '尚未列印');
    window.onbeforeprint = () => { status.textContent = '列印中…'; };
    window.onafterprint = () => { status.textContent = '列印完成'; };
    const page = el('div', {}, el('h1', {}, '收據'),
      el('div', { class: 'card receipt' },
        el('p', {}, state.session.store.name),
        order ? el('div', {}, el('p', {}, '訂單 ' + order.number),
          ...order.items.map((i) => el('p', {}, i.name + ' × ' + i.qty + '　' + money(i.price * i.qty))),
          el('p', {}, el('strong', {}, '合計 ' + money(order.total))))
          : el('p', {}, '（示範收據）')),
      el('div', { class: 'no-print' }, el('button', { id: 'print-button', onclick: () => window.print() }, '列印')), status);
    page.dataset.title = '收據';
    if (new URLSearchParams(location.search).get('auto') === '1') setTimeout(() => window.print(), 0);
    return page;
  }

  async function markAllRead() {
    const { unread } = await api('/notifications/read', { method: 'POST', body: '{}' });
    setUnread(unread);
    render();
  }

  // ---- bridge --------------------------------------------------------------------------

  function setUnread(count) {
    if (count === state.unread) return;
    state.unread = count;
    $('unread').hidden = count < 1;
    $('unread').textContent = count > 99 ? '99+' : String(count);
    post({ type: 'badge:set', count: count });
  }

  function blobFile() {
    const s = state.session;
    const html = '<!doctype html><meta charset="utf-8"><title>訂單明細</title>' +
      '<h1>' + s.store.name.replace(/[<&]/g, '') + '</h1><p>這是頁面產生的檔案（blob）。</p>';
    return URL.createObjectURL(new Blob([html], { type: 'text/html' }));
  }

  function buildButtons() {
    const s = state.session;
    const buttons = [
      ['選擇公司', () => post({ type: 'store:pick', path: workspacePath() })],
      ...s.stores.filter((x) => !x.current).map((x) => ['切換到' + x.name, () => post({ type: 'store:switch', storeId: x.storeId, path: '/orders' })]),
      ['開啟本站頁面', () => post({ type: 'open', url: location.origin + appBase + '/print' })],
      ['開啟外部網頁', () => post({ type: 'open', url: 'https://www.example.com/' })],
      ['開啟檔案（blob）', () => post({ type: 'open', url: blobFile() })],
      ['App 設定', () => post({ type: 'app:settings' })],
      ['登出', () => post({ type: 'auth:logout' })],
      ['模擬登入失效', () => post({ type: 'auth:expired' })],
      ['開啟通知頁', () => post({ type: 'notification:open', storeId: s.store.storeId, path: '/notifications' })],
      ['清除最新通知', () => post({ type: 'notification:clear', id: Math.max(1, state.latest) })],
      ['音效：訂單', () => post({ type: 'sound', kind: 'order' })],
      ['音效：客服', () => post({ type: 'sound', kind: 'chat' })],
      ['音效：警示', () => post({ type: 'sound', kind: 'alert' })],
      ['觸覺回饋', () => post({ type: 'haptic', kind: 'light' })],
    ];
    $('buttons').replaceChildren(...buttons.map(([text, action]) => el('button', { onclick: action }, text)));
    for (const link of document.querySelectorAll('.sidebar a')) link.href = appBase + link.getAttribute('data-route');
    $('download-csv').href = base + '/api/files/report.csv';
    $('download-xlsx').href = base + '/api/files/menu.xlsx';
  }

  function navEntries() {
    return [
      { title: '訂單', path: '/orders' },
      { title: '客服', path: '/chats' },
      { title: '通知', path: '/notifications' },
      { title: '設定', path: '/settings' },
    ];
  }

  // Host messages arrive as `message` events whose data is JSON text, dispatched by the shell
  // without an origin or a source window. Anything posted by a window (a frame, an opener, this
  // page itself) is not a host message.
  window.addEventListener('message', (event) => {
    if (event.origin !== '' || event.source !== null) return;
    if (typeof event.data !== 'string') return;
    let message;
    try { message = JSON.parse(event.data); } catch (e) { return; }
    if (!message || typeof message.type !== 'string') return;
    state.received.push(message);
    log('in', event.data);
    if (message.type === 'navigate') {
      const id = Number.isInteger(message.notificationId) ? message.notificationId : undefined;
      if (id !== undefined) {
        api('/notifications/read', { method: 'POST', body: JSON.stringify({ id: id }) })
          .then((r) => setUnread(r.unread)).catch(() => {});
      }
      navigate(message.path, id);
    } else if (message.type === 'window:state') {
      state.fullscreen = message.fullscreen === true;
      document.body.classList.toggle('fullscreen', state.fullscreen);
      $('fullscreen-flag').hidden = !state.fullscreen;
    } else if (message.type === 'palette:open') {
      openPalette();
    }
  });

  function paletteEntries() {
    const query = $('palette-input').value.trim();
    return navEntries().concat([{ title: '列印頁', path: '/print' }])
      .filter((entry) => !query || entry.title.includes(query) || entry.path.includes(query));
  }

  function showPaletteEntries() {
    $('palette-list').replaceChildren(...paletteEntries().map((entry) => el('li', {
      onclick: () => { closePalette(); navigate(entry.path); },
    }, entry.title)));
  }

  function openPalette() {
    $('palette').hidden = false;
    $('palette-input').value = '';
    showPaletteEntries();
    $('palette-input').focus();
  }

  $('palette-input').addEventListener('input', showPaletteEntries);
  $('palette-input').addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    const first = paletteEntries()[0];
    if (first) { closePalette(); navigate(first.path); }
  });

  function closePalette() { $('palette').hidden = true; }

  $('palette').addEventListener('click', (event) => { if (event.target === $('palette')) closePalette(); });
  document.addEventListener('keydown', (event) => { if (event.key === 'Escape') closePalette(); });

  // The title-bar strip moves and zooms the window, like a native title bar.
  $('titlebar').addEventListener('mousedown', (event) => {
    if (event.button === 0 && event.detail === 1) post({ type: 'window:drag' });
  });
  $('titlebar').addEventListener('dblclick', () => post({ type: 'window:zoom' }));

  function signedOut() {
    state.session = null;
    if (state.stream.socket) drop(state.stream.socket);
    $('store-name').textContent = '未登入';
    $('view').replaceChildren(el('div', { class: 'banner' }, '登入狀態已失效，請從 App 重新進入工作區。'));
    if (!state.expired) {
      state.expired = true;
      post({ type: 'auth:expired' });
    }
  }

  function remember(latest) {
    if (!state.latestKey) return;
    try { sessionStorage.setItem(state.latestKey, String(latest)); } catch (ignored) { /* storage off */ }
  }
  // Even a page that goes in an orderly way (a reload, a store switch) may have posted its last
  // batch after the shell stopped listening to it: only what has settled is left behind.
  window.addEventListener('pagehide', () => settle());

  function settle() {
    const now = Date.now();
    while (state.carried.length && now - state.carried[0].at >= settleMs) remember(state.carried.shift().latest);
  }

  // One batch of notifications, from the socket or a poll. Everything up to state.latest has been
  // posted: each answer carries all of the user's notifications up to its "latest", so one that
  // overlaps another connection's is skipped by id.
  function deliver(events) {
    settle();
    const fresh = events.notifications.filter((n) => n.id > state.latest);
    for (const n of fresh) {
      state.latest = Math.max(state.latest, n.id);
      post({
        type: 'notification:show', id: n.id, storeId: n.storeId, storeName: n.storeName,
        title: n.title, body: n.body, level: n.level, path: n.path,
      });
      post({ type: 'sound', kind: n.kind === 'chat' ? 'chat' : 'order' });
    }
    state.latest = Math.max(state.latest, events.latest);
    state.carried.push({ at: Date.now(), latest: state.latest });
    setUnread(events.unread);
    if (fresh.length && /^\/(orders|notifications)?\/?$/.test(currentPath())) render();
  }

  // The fallback while the socket is down.
  function startPolling() {
    if (state.polling) return;
    state.polling = true;
    setTimeout(poll, pollMs);
  }

  async function poll() {
    if (!state.session || state.stream.live) { state.polling = false; return; }
    try {
      deliver(await api('/events?after=' + state.latest));
    } catch (error) {
      if (error instanceof AuthError) { state.polling = false; signedOut(); return; }
    }
    setTimeout(poll, pollMs);
  }

  // Notifications pushed by the server as they are created, on a WebSocket: an event stream read
  // through fetch would be a request that never ends, and Chromium's network service wakes every
  // 250 ms for as long as any request is in flight. The first message comes at once; afterwards a
  // heartbeat keeps coming, and a connection silent for two of them is replaced.
  function listen() {
    const channel = state.stream;
    clearTimeout(channel.retry);
    if (!state.session || channel.socket) return;
    const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
    let socket;
    try {
      socket = new WebSocket(scheme + location.host + base + '/api/socket?after=' + state.latest);
    } catch (error) {
      lost(false);
      return;
    }
    channel.socket = socket;
    let watchdog = 0;
    const arm = (ms) => { clearTimeout(watchdog); watchdog = setTimeout(() => drop(socket), ms); };
    arm(requestTimeoutMs);
    socket.onmessage = (event) => {
      let message;
      try { message = JSON.parse(event.data); } catch (ignored) { return; }
      if (message && message.type === 'events') {
        if (Number.isInteger(message.heartbeatMs) && message.heartbeatMs > 0) channel.heartbeatMs = message.heartbeatMs;
        channel.live = true;
        channel.attempt = 0;
        deliver(message);
      } else {
        settle();
      }
      arm(2 * channel.heartbeatMs + 1000);
    };
    socket.onclose = (event) => {
      clearTimeout(watchdog);
      if (channel.socket !== socket) return;
      channel.socket = null;
      lost(event.code === 4401);
    };
    socket.onerror = () => {}; // a close follows
  }

  // Gives up a socket without waiting for its closing handshake, which a lost network would hold
  // for a minute.
  function drop(socket) {
    socket.onclose = socket.onmessage = null;
    try { socket.close(); } catch (ignored) { /* already closed */ }
    if (state.stream.socket === socket) {
      state.stream.socket = null;
      lost(false);
    }
  }

  // Polls until the socket is back; a socket closed for a sign-out that ended asks at once, so the
  // page reports it without waiting for the next poll.
  function lost(signedOutCode) {
    const channel = state.stream;
    channel.live = false;
    if (!state.session) return;
    if (signedOutCode) api('/session').catch((error) => { if (error instanceof AuthError) signedOut(); });
    startPolling();
    const delay = backoffMs[Math.min(channel.attempt++, backoffMs.length - 1)];
    clearTimeout(channel.retry);
    channel.retry = setTimeout(listen, delay * (0.75 + Math.random() / 2));
  }

  // Back on the network (or awake): try the socket again at once rather than after the backoff.
  window.addEventListener('online', () => {
    if (!state.session || state.stream.live) return;
    state.stream.attempt = 0;
    if (state.stream.socket) drop(state.stream.socket);
    listen();
  });

  async function boot() {
    const hasBridge = !!(window.ReactNativeWebView && typeof window.ReactNativeWebView.postMessage === 'function');
    $('bridge-status').textContent = hasBridge ? '已連上 App。' : '未偵測到 App 橋接（window.ReactNativeWebView），訊息只記錄在下方。';
    try {
      state.session = await api('/session');
    } catch (error) {
      if (error instanceof AuthError) signedOut();
      else $('view').replaceChildren(el('p', { class: 'banner' }, '載入失敗：' + error.message));
      return;
    }
    const s = state.session;
    $('store-name').textContent = s.store.name + '　' + s.user.displayName;
    // After a reload in the same tab (a crashed renderer, a store switch, a new sign-in cookie)
    // the page carries on from the last notification it posted, so that none created meanwhile
    // is skipped.
    state.latestKey = 'bvx-latest:' + s.user.displayName;
    const seen = Number(sessionStorage.getItem(state.latestKey));
    state.latest = Number.isInteger(seen) && seen > 0 && seen <= s.latestNotificationId ? seen : s.latestNotificationId;
    buildButtons();
    await render();
    state.ready = true;
    document.documentElement.dataset.ready = '1';
    post({ type: 'ready' });
    // The server logs when this arrives: the moment the page became ready, the same for any
    // browser that shows it (the benchmarks compare start-to-ready by it), with the order numbers
    // its list shows (the soak counts an order created while the page loaded by them).
    const listed = Array.from(document.querySelectorAll('#view a[data-route^="/orders/"]'), (a) => a.textContent);
    api('/ready', { method: 'POST', body: JSON.stringify({ listed: listed }) }).catch(() => {});
    post({ type: 'nav:set', items: navEntries() });
    setUnread(s.unread);
    listen();
  }

  boot();
})();
