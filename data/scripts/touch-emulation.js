// Makes pages loaded under the phone user agent believe they run on a touch screen.
(function () {
    try {
        var agent = navigator.userAgent;
        if (!agent || agent.indexOf("iPhone") === -1) return;
        Object.defineProperty(navigator, "maxTouchPoints", {
            configurable: true,
            get: function () { return 5; }
        });
        if (!("ontouchstart" in window)) window.ontouchstart = null;
    } catch (e) {}
})();
