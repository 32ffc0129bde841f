/* A launcher's part in the real-desktop tests: asks the Wayland compositor for an xdg-activation
 * token, as a dock or an app grid does when the user starts a program, and starts the program
 * with it in XDG_ACTIVATION_TOKEN.
 *
 * Usage: xdg-activation-launch PROGRAM [ARGUMENT…]
 * Build: wayland-scanner client-header / private-code on xdg-activation-v1.xml, then
 *        cc xdg-activation-launch.c xdg-activation-v1-protocol.c -lwayland-client */
#include "xdg-activation-v1-client-protocol.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wayland-client.h>

static struct xdg_activation_v1 *activation;
static char *token;

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    (void)data;
    (void)version;
    if (strcmp(interface, xdg_activation_v1_interface.name) == 0)
        activation = wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1);
}

static void global_remove(void *data, struct wl_registry *registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = { global, global_remove };

static void done(void *data, struct xdg_activation_token_v1 *object, const char *value)
{
    (void)data;
    (void)object;
    token = strdup(value);
}

static const struct xdg_activation_token_v1_listener token_listener = { done };

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s PROGRAM [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "xdg-activation-launch: no Wayland display\n");
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (!activation) {
        fprintf(stderr, "xdg-activation-launch: the compositor has no xdg_activation_v1\n");
        return 1;
    }
    struct xdg_activation_token_v1 *request = xdg_activation_v1_get_activation_token(activation);
    xdg_activation_token_v1_add_listener(request, &token_listener, NULL);
    xdg_activation_token_v1_set_app_id(request, "app.brenvox.Brenvox");
    xdg_activation_token_v1_commit(request);
    while (!token && wl_display_dispatch(display) != -1) { }
    if (!token) {
        fprintf(stderr, "xdg-activation-launch: no token\n");
        return 1;
    }
    xdg_activation_token_v1_destroy(request);
    wl_display_disconnect(display);
    setenv("XDG_ACTIVATION_TOKEN", token, 1);
    execvp(argv[1], argv + 1);
    perror("xdg-activation-launch");
    return 127;
}
