// Deep links: the link the program was started with, and links opened while it runs.
(() => {
  const k = window.__KELBRI__;
  if (!k) return;
  k.deepLink = Object.freeze({
    getCurrent: () => k.core.invoke("plugin:deep-link|get_current"),
    onOpenUrl: (handler) => k.event.listen("deep-link://new-url", (e) => handler(e.payload)),
  });
})();
