// Reports whether the page plays sound and lets the browser mute it, nested frames and Web
// Audio included. The browser writes true or false over the initial flag's placeholder.
(function () {
    if (window.__quorvelAudioInstalled) return;
    window.__quorvelAudioInstalled = true;
    window.__quorvelMuted = QUORVEL_INITIAL_MUTED;

    var contexts = [];
    ["AudioContext", "webkitAudioContext"].forEach(function (name) {
        try {
            var Original = window[name];
            if (typeof Original !== "function") return;
            var Wrapped = function () {
                var context = Reflect.construct(Original, arguments);
                contexts.push(context);
                if (window.__quorvelMuted && typeof context.suspend === "function") {
                    try { context.suspend().catch(function () {}); } catch (e) {}
                }
                return context;
            };
            Wrapped.prototype = Original.prototype;
            window[name] = Wrapped;
        } catch (e) {}
    });

    function reportPlaying() {
        try {
            var playing = false;
            var media = document.querySelectorAll("audio, video");
            for (var i = 0; i < media.length; i++) {
                var element = media[i];
                if (!element.paused && !element.ended && element.readyState > 1) {
                    playing = true;
                    break;
                }
            }
            var handlers = window.webkit && window.webkit.messageHandlers;
            if (handlers && handlers.quorvelAudio) handlers.quorvelAudio.postMessage({ playing: playing });
        } catch (e) {}
    }

    function applyMuteToElements(muted) {
        var media = document.querySelectorAll("audio, video");
        for (var i = 0; i < media.length; i++) {
            try { media[i].muted = muted; } catch (e) {}
        }
        contexts.forEach(function (context) {
            try {
                if (muted && context.state === "running") context.suspend().catch(function () {});
                else if (!muted && context.state === "suspended") context.resume().catch(function () {});
            } catch (e) {}
        });
    }

    window.__quorvelSetMuted = function (flag) {
        var muted = !!flag;
        window.__quorvelMuted = muted;
        applyMuteToElements(muted);
        try {
            for (var i = 0; i < window.frames.length; i++) {
                try { window.frames[i].postMessage({ __quorvelMute: muted }, "*"); } catch (e) {}
            }
        } catch (e) {}
        reportPlaying();
    };

    window.addEventListener("message", function (event) {
        var data = event.data;
        if (data && typeof data === "object" && typeof data.__quorvelMute === "boolean")
            window.__quorvelSetMuted(data.__quorvelMute);
    });

    try {
        var proto = window.HTMLMediaElement && window.HTMLMediaElement.prototype;
        if (proto && typeof proto.play === "function") {
            var originalPlay = proto.play;
            proto.play = function () {
                if (window.__quorvelMuted) {
                    try { this.muted = true; } catch (e) {}
                }
                var result = originalPlay.apply(this, arguments);
                setTimeout(reportPlaying, 80);
                return result;
            };
        }
    } catch (e) {}

    ["play", "playing", "pause", "ended", "volumechange"].forEach(function (type) {
        document.addEventListener(type, function (event) {
            var target = event.target;
            if (!target || (target.tagName !== "AUDIO" && target.tagName !== "VIDEO")) return;
            if (window.__quorvelMuted && !target.muted) {
                try { target.muted = true; } catch (e) {}
            }
            reportPlaying();
        }, true);
    });
})();
