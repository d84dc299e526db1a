// The shell's page interface, `window.__KELBRI__`. Runs at document start in the main frame,
// before any page script; the invoke key lives only in this closure.
(() => {
  const KEY = "@kKeyPlaceholder@";
  const ipc = window["@kNativeCall@"];
  const sink = window["@kNativeSink@"];
  delete window["@kNativeCall@"];
  delete window["@kNativeSink@"];
  if (typeof ipc !== "function" || typeof sink !== "function") return;

  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const P = Promise;
  const handlers = new Map();
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  let nextHandler = 1;

  sink((text) => {
    let message;
    try {
      message = parse(text);
    } catch {
      return;
    }
    const handler = mapGet.call(handlers, message.handler);
    if (handler) handler({ event: message.event, id: message.id, payload: message.payload });
  });

  // The message as the native side reads it fastest: {"cmd":..,"key":..,"args":{..}}.
  const KEY_MEMBER = ',"key":"' + KEY + '","args":';

  // Resolves with the command's JSON result; rejects with the error text.
  function invoke(cmd, args = undefined) {
    return new P((resolve, reject) => {
      const json = args === undefined ? "{}" : stringify(args) ?? "{}";
      // The native side drops a message whose arguments are not an object: fail here instead.
      if (json[0] !== "{") throw new TypeError("invoke: args must be an object");
      // A string value comes as its text (`plain`), any other as JSON text.
      ipc('{"cmd":' + stringify("" + cmd) + KEY_MEMBER + json + "}", (ok, plain, text) =>
        (ok ? resolve : reject)(plain ? text : parse(text)),
      );
    });
  }

  // Calls `handler({event, id, payload})` for every event of that name; resolves with a function
  // that stops listening.
  async function listen(event, handler) {
    const id = nextHandler++;
    mapSet.call(handlers, id, handler);
    let eventId;
    try {
      eventId = await invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: id });
    } catch (e) {
      mapDelete.call(handlers, id);
      throw e;
    }
    return async () => {
      mapDelete.call(handlers, id);
      await invoke("plugin:event|unlisten", { event, eventId });
    };
  }

  async function once(event, handler) {
    const stop = await listen(event, (e) => {
      stop();
      handler(e);
    });
    return stop;
  }

  const emit = (event, payload) => invoke("plugin:event|emit", { event, payload });
  const emitTo = (target, event, payload) => invoke("plugin:event|emit_to", { target, event, payload });

  Object.defineProperty(window, "__KELBRI__", {
    value: { core: Object.freeze({ invoke }), event: Object.freeze({ listen, once, emit, emitTo }) },
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
