// Logging to the native side.
(() => {
  const k = window.__KELBRI__;
  if (!k) return;
  const levels = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 };
  const log = {};
  for (const [name, level] of Object.entries(levels))
    log[name] = (message, options = {}) =>
      k.core.invoke("plugin:log|log", { level, message: String(message), location: options.location, file: options.file, line: options.line, keyValues: options.keyValues });
  k.log = Object.freeze(log);
})();
