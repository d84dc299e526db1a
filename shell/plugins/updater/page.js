// The updater plugin's own commands.
(() => {
  const k = window.__KELBRI__;
  if (!k) return;
  const invoke = k.core.invoke;
  k.updater = Object.freeze({
    check: (options = {}) => invoke("plugin:updater|check", options),
    download: (rid, options = {}) => invoke("plugin:updater|download", { rid, ...options }),
    install: (rid) => invoke("plugin:updater|install", { rid }),
    downloadAndInstall: (rid, options = {}) => invoke("plugin:updater|download_and_install", { rid, ...options }),
  });
})();
