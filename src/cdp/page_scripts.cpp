#include "cdp/page_scripts.hpp"

#include "base/json.hpp"

namespace cdp {
namespace {

using nlohmann::json;

// Called with the map from origin to its items. A key the page already holds keeps its value.
constexpr std::string_view LOCALSTORAGE_FUNCTION = R"JS((function (saved) {
  try {
    var origin = location.origin;
    if (!Object.prototype.hasOwnProperty.call(saved, origin)) return;
    var items = saved[origin];
    for (var i = 0; i < items.length; i++) {
      try {
        if (localStorage.getItem(items[i].name) === null) localStorage.setItem(items[i].name, items[i].value);
      } catch (e) {}
    }
  } catch (e) {}
}))JS";

// Called with the exit IP. Errors of our own are swallowed; the page's
// listeners are called outside every try, so their errors stay theirs.
constexpr std::string_view WEBRTC_FUNCTION = R"JS((function (ip) {
  try {
    if (!ip || typeof RTCPeerConnection === "undefined") return;
    var P = RTCPeerConnection.prototype;
    var IPV4 = /\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}\b/g;
    var isPrivate = function (a) {
      return a.indexOf("0.0.0.0") === 0 || a.indexOf("10.") === 0 || a.indexOf("127.") === 0 ||
        a.indexOf("169.254.") === 0 || a.indexOf("192.168.") === 0 || /^172\.(1[6-9]|2\d|3[01])\./.test(a);
    };
    var rewrite = function (text) {
      return text.replace(IPV4, function (a) { return isPrivate(a) ? a : ip; });
    };

    // The event to deliver for `ev`, or null when the candidate is withheld.
    var deliverable = function (ev) {
      try {
        var c = ev && ev.candidate;
        if (!c) return ev;
        // The engine writes IPv6 addresses in brackets.
        var address = String(c.address || "").replace(/^\[/, "").toLowerCase();
        if (address.indexOf(":") !== -1 && address.indexOf("fe80") !== 0) return null;
        var text = c.candidate || "";
        var changed = rewrite(text);
        if (changed === text) return ev;
        try {
          var candidate = new RTCIceCandidate({
            candidate: changed, sdpMid: c.sdpMid, sdpMLineIndex: c.sdpMLineIndex,
            usernameFragment: c.usernameFragment
          });
          return new RTCPeerConnectionIceEvent("icecandidate", { candidate: candidate });
        } catch (e) {
          return ev;
        }
      } catch (e) {
        return ev;
      }
    };
    var wrap = function (listener) {
      return function (ev) {
        var out = deliverable(ev);
        if (out !== null) return listener.call(this, out);
      };
    };

    // One wrapper per listener, so adding a listener twice and removing it work as the page expects.
    var wrappers = new WeakMap();
    var wrapperOf = function (listener) {
      var w = wrappers.get(listener);
      if (!w) { w = wrap(listener); wrappers.set(listener, w); }
      return w;
    };
    var add = P.addEventListener, remove = P.removeEventListener;
    P.addEventListener = function (type, listener, options) {
      if (type === "icecandidate" && typeof listener === "function")
        return add.call(this, type, wrapperOf(listener), options);
      return add.apply(this, arguments);
    };
    P.removeEventListener = function (type, listener, options) {
      if (type === "icecandidate" && typeof listener === "function" && wrappers.has(listener))
        return remove.call(this, type, wrappers.get(listener), options);
      return remove.apply(this, arguments);
    };

    var handlers = new WeakMap();
    Object.defineProperty(P, "onicecandidate", {
      configurable: true, enumerable: true,
      get: function () { var h = handlers.get(this); return h ? h.handler : null; },
      set: function (handler) {
        var previous = handlers.get(this);
        if (previous) remove.call(this, "icecandidate", previous.wrapper);
        handlers.delete(this);
        if (typeof handler !== "function") return;
        var wrapper = wrap(handler);
        handlers.set(this, { handler: handler, wrapper: wrapper });
        add.call(this, "icecandidate", wrapper);
      }
    });

    ["localDescription", "currentLocalDescription", "pendingLocalDescription"].forEach(function (name) {
      var d = Object.getOwnPropertyDescriptor(P, name);
      if (!d || !d.get) return;
      var get = d.get;
      Object.defineProperty(P, name, {
        configurable: true, enumerable: d.enumerable,
        get: function () {
          var desc = get.call(this);
          if (!desc || !desc.sdp) return desc;
          try {
            return new RTCSessionDescription({ type: desc.type, sdp: rewrite(desc.sdp) });
          } catch (e) {
            return desc;
          }
        }
      });
    });
  } catch (e) {}
}))JS";

json usable_items(const json& entry) {
    json items = json::array();
    auto list = entry.find("localStorage");
    if (list == entry.end() || !list->is_array()) return items;
    for (const auto& item : *list) {
        if (!item.is_object()) continue;
        auto name = item.find("name");
        auto value = item.find("value");
        if (name == item.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) continue;
        if (value == item.end() || !value->is_string()) continue;
        items.push_back({{"name", *name}, {"value", *value}});
    }
    return items;
}

}  // namespace

std::string localstorage_injector_source(const json& origins) {
    static const json none = json::array();
    json saved = json::object();
    for (const auto& entry : origins.is_array() ? origins : none) {
        if (!entry.is_object()) continue;
        auto origin = entry.find("origin");
        if (origin == entry.end() || !origin->is_string() || origin->get_ref<const std::string&>().empty()) continue;
        auto list = entry.find("localStorage");
        if (list == entry.end() || !list->is_array()) continue;
        auto items = usable_items(entry);
        if (!items.empty()) saved[origin->get<std::string>()] = std::move(items);
    }
    std::string script(LOCALSTORAGE_FUNCTION);
    script += "(" + base::json::dump(saved) + ")";
    return script;
}

std::string webrtc_injector_source(std::string_view exit_ip) {
    std::string script(WEBRTC_FUNCTION);
    script += "(" + base::json::dump(json(std::string(exit_ip))) + ")";
    return script;
}

}  // namespace cdp
