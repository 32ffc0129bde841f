#define _GNU_SOURCE
/* xwatch: when the first top-level window of a class is mapped, and when it is first painted.
 *
 *   xwatch CLASS TIMEOUT_MS
 *
 * Prints "watching" once it listens, then "map MS" when a top-level window whose WM_CLASS
 * contains CLASS (and is at least 200x200) is mapped, and "paint MS" once its content is no longer
 * one flat colour (the server clears a new window to its background, which is damage too, but
 * not a painted screen); damage events only say when to look again (MS: wall clock, milliseconds
 * since the epoch). Exits 0 after the paint, 1 on timeout.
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

/* Whether the window shows more than one colour, sampled on a coarse grid. */
static int painted(Display *d, Window w)
{
    XWindowAttributes attr;
    if (!XGetWindowAttributes(d, w, &attr) || attr.map_state != IsViewable)
        return 0;
    /* Only the part on the screen can be read. */
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
    const int x0 = rx < 0 ? -rx : 0, y0 = ry < 0 ? -ry : 0;
    int width = attr.width - x0, height = attr.height - y0;
    if (rx + x0 + width > DisplayWidth(d, DefaultScreen(d)))
        width = DisplayWidth(d, DefaultScreen(d)) - rx - x0;
    if (ry + y0 + height > DisplayHeight(d, DefaultScreen(d)))
        height = DisplayHeight(d, DefaultScreen(d)) - ry - y0;
    if (width <= 0 || height <= 0)
        return 0;
    /* A few thin rows rather than the whole window: reading megabytes through the X server on
     * every damage would slow the very program being watched. */
    const int step = height / 24 > 1 ? height / 24 : 1;
    unsigned long first = 0;
    int varied = 0, have_first = 0;
    for (int y = y0; y < y0 + height && !varied; y += step) {
        XImage *row = XGetImage(d, w, x0, y, width, 1, AllPlanes, ZPixmap);
        if (!row)
            return 0;
        if (!have_first) {
            first = XGetPixel(row, 0, 0);
            have_first = 1;
        }
        for (int x = 0; x < width && !varied; x += 5)
            varied = XGetPixel(row, x, 0) != first;
        XDestroyImage(row);
    }
    return varied;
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
    Damage damage = 0;
    struct pollfd pfd = { ConnectionNumber(d), POLLIN, 0 };
    while (now_ms() < deadline) {
        if (!XPending(d)) {
            /* Look again now and then too: a damage may have come before the window was viewable. */
            if (poll(&pfd, 1, 50) == 0 && target && painted(d, target)) {
                printf("paint %.1f\n", now_ms());
                fflush(stdout);
                return 0;
            }
            continue;
        }
        XEvent ev;
        XNextEvent(d, &ev);
        if (!target && ev.type == MapNotify && ev.xmap.event == root && matches(d, ev.xmap.window, wanted)) {
            target = ev.xmap.window;
            printf("map %.1f\n", now_ms());
            fflush(stdout);
            damage = XDamageCreate(d, target, XDamageReportNonEmpty);
            XSync(d, False);
        } else if (target && ev.type == damage_event + XDamageNotify) {
            XDamageSubtract(d, damage, None, None); /* report the next one too */
            if (!painted(d, target))
                continue;
            printf("paint %.1f\n", now_ms());
            fflush(stdout);
            return 0;
        }
    }
    return 1;
}
