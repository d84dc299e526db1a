// System notifications, in place of the page's standard web notification interface.
(() => {
  const k = window.__KELBRI__;
  if (!k) return;
  const invoke = k.core.invoke;
  let permission = "default";
  const read = (state) => (state === "prompt" || state === "prompt-with-rationale" ? "default" : state);

  invoke("plugin:notification|is_permission_granted").then(
    (granted) => { permission = granted === true ? "granted" : granted === false ? "denied" : "default"; },
    () => {},
  );

  class Notification {
    constructor(title, options = {}) {
      this.title = String(title);
      Object.assign(this, options);
      invoke("plugin:notification|notify", { options: { ...options, title: this.title } }).catch(() => {});
    }
    static get permission() {
      return permission;
    }
    static async requestPermission() {
      permission = read(await invoke("plugin:notification|request_permission"));
      return permission;
    }
  }
  Object.defineProperty(window, "Notification", { value: Notification, writable: false, configurable: false });
  k.notification = Object.freeze({
    isPermissionGranted: () => invoke("plugin:notification|is_permission_granted"),
    requestPermission: Notification.requestPermission,
    sendNotification: (options) => invoke("plugin:notification|notify", { options: typeof options === "string" ? { title: options } : options }),
  });
})();
