// The floor of the four-environments benchmark: a bare GTK 4 window with four WebKitGTK views
// in a 2x2 grid, each in a network session of its own, loading the addresses it is given. No
// product code: what showing four isolated pages costs on this stack alone.
//
//   bare-window URL1 URL2 URL3 URL4     (run with GSK_RENDERER=cairo GDK_DEBUG=gl-disable, as the benchmark does)
#include <gtk/gtk.h>
#include <webkit/webkit.h>

static char** urls;

static void activate(GtkApplication* app, gpointer unused) {
    (void)unused;
    GtkWidget* window = gtk_application_window_new(app);
    gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_homogeneous(GTK_GRID(grid), TRUE);
    gtk_grid_set_column_homogeneous(GTK_GRID(grid), TRUE);
    const char* home = g_get_user_data_dir();
    const char* cache = g_get_user_cache_dir();
    for (int i = 0; i < 4 && urls[i] != NULL; ++i) {
        char* data = g_strdup_printf("%s/bare-window/%d", home, i);
        char* cached = g_strdup_printf("%s/bare-window/%d", cache, i);
        WebKitNetworkSession* session = webkit_network_session_new(data, cached);
        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, "settings",
                                                  settings, NULL));
        g_object_unref(settings);
        g_object_unref(session);
        g_free(data);
        g_free(cached);
        gtk_widget_set_hexpand(view, TRUE);
        gtk_widget_set_vexpand(view, TRUE);
        gtk_grid_attach(GTK_GRID(grid), view, i % 2, i / 2, 1, 1);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), urls[i]);
    }
    gtk_window_set_child(GTK_WINDOW(window), grid);
    gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char** argv) {
    urls = argv + 1;
    (void)argc;
    GtkApplication* app = gtk_application_new("app.quorvel.BenchBareWindow", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(activate), NULL);
    char* only[] = {argv[0], NULL};
    int status = g_application_run(G_APPLICATION(app), 1, only);
    g_object_unref(app);
    return status;
}
