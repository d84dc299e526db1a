// System notifications, in place of the page's standard web notification interface.
(() => {
  const k = window.__KELBRI__;
  if (!k) return;
  const invoke = k.core.invoke;
  const notify = (options) => invoke("plugin:notification|notify", { options });
  // "prompt" and "prompt-with-rationale": the user has not decided yet.
  const read = (state) => (state === "prompt" || state === "prompt-with-rationale" ? "default" : state);
  let permission = "default";
  invoke("plugin:notification|is_permission_granted").then(
    (granted) => {
      if (granted === true) permission = "granted";
    },
    () => {},
  );

  class Notification extends EventTarget {
    #options;
    constructor(title, options = {}) {
      super();
      if (arguments.length === 0) throw new TypeError("Notification: a title is required");
      this.#options = { ...options, title: String(title) };
      this.onclick = this.onclose = this.onerror = this.onshow = null;
      notify(this.#options).then(
        () => this.#fire("show"),
        () => this.#fire("error"),
      );
    }
    #fire(type) {
      const event = new Event(type);
      this.dispatchEvent(event);
      if (typeof this["on" + type] === "function") this["on" + type](event);
    }
    get title() { return this.#options.title; }
    get body() { return this.#options.body ?? ""; }
    get icon() { return this.#options.icon ?? ""; }
    get tag() { return this.#options.tag ?? ""; }
    get data() { return this.#options.data ?? null; }
    get silent() { return this.#options.silent ?? null; }
    close() {}
    static get permission() { return permission; }
    static async requestPermission(callback) {
      permission = read(await invoke("plugin:notification|request_permission"));
      if (typeof callback === "function") callback(permission);
      return permission;
    }
  }
  Object.defineProperty(window, "Notification", { value: Notification, writable: false, configurable: false });
  k.notification = Object.freeze({
    isPermissionGranted: () => invoke("plugin:notification|is_permission_granted"),
    requestPermission: () => Notification.requestPermission(),
    sendNotification: (options) => notify(typeof options === "string" ? { title: options } : options),
  });
})();
