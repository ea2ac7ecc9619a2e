// Test page driver, injected by the end-to-end test server into every HTML page it serves.
// It registers the page with the server, then long-polls for async function bodies to run and
// posts back each result. Every document registers afresh, so pop-ups and navigations show up
// as new pages; a page restored from the back-forward cache registers again under its old id.
(() => {
  if (window.__tvDriver) return;
  const fetch = window.fetch.bind(window);
  const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
  const bytes = crypto.getRandomValues(new Uint8Array(8));
  const id = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  let generation = 0;

  const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  function post(path, value) {
    const body = JSON.stringify(value);
    // keepalive lets a result or report outlive a page that closes or navigates right after.
    return fetch(path, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body,
      keepalive: body.length < 60000,
    });
  }

  function describe() {
    let openerHref = null;
    try {
      openerHref = window.opener ? String(window.opener.location.href) : null;
    } catch (e) {
      openerHref = null; // another origin's opener is not readable
    }
    return {
      kind: "page",
      id,
      href: location.href,
      title: document.title,
      hasOpener: !!window.opener,
      openerHref,
      isTop: window.top === window,
      referrer: document.referrer,
    };
  }

  async function run(command) {
    try {
      const value = await new AsyncFunction(command.js)();
      JSON.stringify(value === undefined ? null : value); // fail here if it does not serialise
      return { id: command.id, result: value === undefined ? null : value };
    } catch (e) {
      const text = e && e.stack ? `${e}\n${e.stack}` : String(e);
      return { id: command.id, error: text };
    }
  }

  async function loop(mine) {
    while (mine === generation) {
      let response;
      try {
        response = await fetch(`/__next?id=${id}`, { cache: "no-store" });
      } catch (e) {
        await delay(250);
        continue;
      }
      if (response.status === 204) continue;
      if (response.status !== 200) return; // the server no longer knows this page
      const command = await response.json();
      run(command).then((out) => post("/__result", out)).catch(() => {});
    }
  }

  async function register() {
    const mine = ++generation;
    for (;;) {
      try {
        await post("/__report", describe());
        break;
      } catch (e) {
        await delay(250);
      }
    }
    loop(mine);
  }

  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const recorded = {};

  // Helpers for evaluated code: poll a condition, wait for a frame, record input events.
  window.__tv = {
    async until(pred, timeout = 10000) {
      const end = Date.now() + timeout;
      for (;;) {
        const value = await pred();
        if (value) return value;
        if (Date.now() > end) throw new Error(`timed out: ${pred}`);
        await delay(25);
      }
    },
    frame,
    report: (value) => post("/__report", value),
    // Starts recording events of these types into __tv.recorded[type]. The engine learns of a
    // new wheel listener only at its next rendering update, so wait two frames before input.
    async record(...types) {
      for (const type of types) {
        const list = (recorded[type] = []);
        window.addEventListener(type, (e) => list.push({
          key: e.key, ctrl: e.ctrlKey, shift: e.shiftKey, alt: e.altKey,
          x: e.clientX, y: e.clientY, deltaY: e.deltaY, button: e.button,
        }), { capture: true });
      }
      await frame();
      await frame();
    },
    recorded,
  };
  window.__tvDriver = { id };

  addEventListener("pageshow", (e) => {
    if (e.persisted) register();
  });
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", register, { once: true });
  } else {
    register();
  }
})();
