// Tells the browser which link is under the pointer, for the status overlay. Runs in a script
// world of its own so the page cannot see or spoof it.
(function () {
    var lastSent = null;

    function send(address) {
        if (address === lastSent) return;
        lastSent = address;
        try { window.webkit.messageHandlers.quorvelLinkHover.postMessage(address); } catch (e) {}
    }

    function addressOf(link) {
        if (!link) return "";
        var href = link.href;
        var address = "";
        if (typeof href === "string") address = href;
        else if (href && typeof href.baseVal === "string") address = href.baseVal;
        if (address.toLowerCase().indexOf("javascript:") === 0) return "";
        return address;
    }

    document.addEventListener("mouseover", function (event) {
        var link = null;
        try {
            var target = event.target;
            if (target && typeof target.closest === "function") link = target.closest("a[href]");
        } catch (e) {
            link = null;
        }
        send(addressOf(link));
    }, true);

    document.addEventListener("mouseout", function (event) {
        if (!event.relatedTarget) send("");
    }, true);

    window.addEventListener("pagehide", function () { send(""); });
})();
