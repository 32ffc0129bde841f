#define _GNU_SOURCE
/* xwatch: when the first top-level window of a class is mapped, and when it is first painted.
 *
 *   xwatch CLASS TIMEOUT_MS
 *
 * Prints "watching" once it listens, then "map MS" when a top-level window whose WM_CLASS
 * contains CLASS (and is at least 200x200) is mapped, and "paint MS" at the first damage to it
 * after that (MS: wall clock, milliseconds since the epoch). Exits 0 after the paint, 1 on timeout.
 * Build: cc -O2 -o xwatch xwatch.c -lX11 -lXdamage */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

static double now_ms(void)
{
    struct timeval tv;
    gettimeofday(&tv, NULL);
    return tv.tv_sec * 1000.0 + tv.tv_usec / 1000.0;
}

static int ignore_errors(Display *d, XErrorEvent *e)
{
    (void)d;
    (void)e;
    return 0;
}

static int matches(Display *d, Window w, const char *wanted)
{
    XClassHint hint = { 0 };
    XWindowAttributes attr;
    int ok = 0;
    if (!XGetWindowAttributes(d, w, &attr) || attr.override_redirect || attr.width < 200 || attr.height < 200)
        return 0;
    if (XGetClassHint(d, w, &hint)) {
        ok = (hint.res_name && strcasestr(hint.res_name, wanted)) || (hint.res_class && strcasestr(hint.res_class, wanted));
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return ok;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: xwatch CLASS TIMEOUT_MS\n");
        return 2;
    }
    const char *wanted = argv[1];
    const double deadline = now_ms() + atof(argv[2]);
    Display *d = XOpenDisplay(NULL);
    if (!d)
        return 2;
    XSetErrorHandler(ignore_errors);
    int damage_event, damage_error;
    if (!XDamageQueryExtension(d, &damage_event, &damage_error))
        return 2;
    Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);
    printf("watching\n");
    fflush(stdout);
    Window target = 0;
    struct pollfd pfd = { ConnectionNumber(d), POLLIN, 0 };
    while (now_ms() < deadline) {
        if (!XPending(d)) {
            poll(&pfd, 1, 20);
            continue;
        }
        XEvent ev;
        XNextEvent(d, &ev);
        if (!target && ev.type == MapNotify && ev.xmap.event == root && matches(d, ev.xmap.window, wanted)) {
            target = ev.xmap.window;
            printf("map %.1f\n", now_ms());
            fflush(stdout);
            XDamageCreate(d, target, XDamageReportNonEmpty);
            XSync(d, False);
        } else if (target && ev.type == damage_event + XDamageNotify) {
            printf("paint %.1f\n", now_ms());
            fflush(stdout);
            return 0;
        }
    }
    return 1;
}
