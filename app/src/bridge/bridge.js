// Runs at the start of every page load in the main window, before the page's
// own scripts. On a top-level page of the live origin it hands the page's
// notifications to the program; on any other page it only publishes the live
// address. Nothing but window.Notification, window.__kelmoraDesktop and
// window.__kelmoraDesktopAddress leaks into the page.
(function () {
    "use strict";
    const config = __KELMORA_CONFIG__;

    if (window.location.origin !== config.origin) {
        window.__kelmoraDesktopAddress = config.address;
        return;
    }
    if (window.top !== window) {
        return;
    }

    const storageKey = "kelmora-desktop-permission";

    // Taken now, before the page's own scripts could replace it.
    const invoke = window.__kelmoraInvoke;

    // Always a promise: a missing or throwing invoke function counts as a
    // refused command.
    function call(command, args) {
        try {
            return Promise.resolve(invoke(command, args));
        } catch (error) {
            return Promise.reject(error);
        }
    }

    // A page handler that throws must not break the bridge's own steps.
    function report(error) {
        try {
            window.reportError(error);
        } catch (_) {
            // nowhere left to report to
        }
    }

    let word = config.permission;
    try {
        const stored = window.localStorage.getItem(storageKey);
        if (stored !== null) {
            word = stored;
        }
    } catch (_) {
        // storage switched off or refused: no entry
    }

    function remember(answer) {
        word = answer;
        try {
            window.localStorage.setItem(storageKey, answer);
        } catch (_) {
            // the word still changes for this page
        }
    }

    const shown = new Map();
    let count = 0;

    // A path on the live origin, as an absolute URL; null for anything that
    // would leave it (protocol-relative, backslash or tab tricks, full URLs).
    function sameSiteTarget(href) {
        if (typeof href !== "string" || !href.startsWith("/") || href.startsWith("//")) {
            return null;
        }
        let target;
        try {
            target = new URL(href, config.origin);
        } catch (_) {
            return null;
        }
        return target.origin === config.origin ? target.href : null;
    }

    class DesktopNotification extends EventTarget {
        // The id this object was stored under; the page may overwrite `id`.
        #key;

        static get permission() {
            return word;
        }

        static get maxActions() {
            return 0;
        }

        static async requestPermission(done) {
            let answer = word;
            try {
                const reply = await call("request_notification_permission", {});
                if (typeof reply === "string") {
                    remember(reply);
                    answer = reply;
                }
            } catch (_) {
                // a refused request changes nothing
            }
            if (typeof done === "function") {
                try {
                    done(answer);
                } catch (error) {
                    report(error);
                }
            }
            return answer;
        }

        constructor(title, options) {
            super();
            const given = options == null ? {} : options;
            this.title = String(title);
            this.body = given.body == null ? "" : String(given.body);
            this.tag = given.tag == null ? "" : String(given.tag);
            this.data = given.data == null ? null : given.data;
            this.onclick = null;
            this.onshow = null;
            this.onerror = null;
            this.onclose = null;

            count += 1;
            this.id = this.tag !== "" ? this.tag : "kelmora-" + Date.now() + "-" + count;
            const data = this.data;
            const href =
                data !== null && (typeof data === "object" || typeof data === "function") && typeof data.href === "string"
                    ? data.href
                    : null;
            this.#key = this.id;
            shown.set(this.#key, this);

            call("notify", { id: this.id, title: this.title, body: this.body, href: href }).then(
                () => this.announce("show"),
                () => this.announce("error"),
            );
        }

        announce(name) {
            const event = new Event(name);
            this.dispatchEvent(event);
            const handler = this["on" + name];
            if (typeof handler === "function") {
                try {
                    handler.call(this, event);
                } catch (error) {
                    report(error);
                }
            }
        }

        close() {
            // A later notification with the same tag has taken the entry over;
            // closing this one must not forget that one.
            if (shown.get(this.#key) === this) {
                shown.delete(this.#key);
            }
            this.announce("close");
        }
    }

    Object.defineProperty(window, "Notification", {
        value: DesktopNotification,
        configurable: true,
        writable: true,
        enumerable: false,
    });

    window.__kelmoraDesktop = {
        pressed(id, href) {
            const notification = shown.get(id);
            if (notification !== undefined && (typeof notification.onclick === "function" || href === null)) {
                shown.delete(id);
                notification.announce("click");
                return;
            }
            const target = sameSiteTarget(href);
            if (target !== null) {
                window.location.assign(target);
            }
        },
    };

    // A page holding a lock is not paused while the window is hidden, so the
    // dashboard's timers keep running.
    if (navigator.locks) {
        navigator.locks.request("kelmora-desktop-keep-awake", () => new Promise(() => {})).catch(() => {});
    }

    call("notification_permission", {}).then(
        (answer) => {
            if (typeof answer === "string") {
                remember(answer);
            }
        },
        () => {},
    );
})();
