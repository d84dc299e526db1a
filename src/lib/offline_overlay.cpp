#include "src/lib/lib.hpp"

namespace app_lib {

// Shows "NO CONNECTION" over the page while the browser reports offline; reloads when it is back.
const std::string_view OFFLINE_OVERLAY_SCRIPT = R"js((function () {
  var ID = "_keoff";
  function show() {
    var el = document.getElementById(ID);
    if (el) { el.style.display = "flex"; return; }
    el = document.createElement("div");
    el.id = ID;
    el.setAttribute("style", "position:fixed;inset:0;z-index:2147483647;background:#07090d;color:#e6edf3;font-family:system-ui,sans-serif;display:flex;flex-direction:column;align-items:center;justify-content:center;gap:16px;padding:2rem;text-align:center");
    el.innerHTML = '<div style="font-size:2.5rem">\u{1F4E1}</div>' +
      '<div style="font-size:1.1rem;font-weight:700;letter-spacing:.05em">NO CONNECTION</div>' +
      '<div style="font-size:0.83rem;color:#8b9ab5;max-width:260px;line-height:1.5;margin-top:4px">KELBRI cannot reach the server.</div>' +
      '<button style="margin-top:12px;padding:9px 24px;background:#6366f1;color:#fff;border:none;border-radius:8px;cursor:pointer;font-size:0.85rem;font-weight:600" onclick="location.reload()">TRY AGAIN</button>';
    (document.body || document.documentElement).appendChild(el);
  }
  function hide() {
    var el = document.getElementById(ID);
    if (el) el.style.display = "none";
  }
  window.addEventListener("offline", show);
  window.addEventListener("online", function () { hide(); setTimeout(function () { location.reload(); }, 400); });
  if (!navigator.onLine) document.addEventListener("DOMContentLoaded", show);
})();
)js";

}  // namespace app_lib
