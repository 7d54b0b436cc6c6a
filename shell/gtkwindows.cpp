#include "shell/gtkwindows.h"

#include <gtk/gtk.h>
#include <wx/window.h>

namespace gtkwindows {

namespace {

GtkWindow* gtk_window_of(const wxWindow* window)
{
    GtkWidget* widget = window->GetHandle();
    return widget && GTK_IS_WINDOW(widget) ? GTK_WINDOW(widget) : nullptr;
}

} // namespace

wxSize size(const wxWindow* window)
{
    int width = 0;
    int height = 0;
    if (GtkWindow* w = gtk_window_of(window))
        gtk_window_get_size(w, &width, &height);
    return wxSize(width, height);
}

void resize(wxWindow* window, const wxSize& size)
{
    if (GtkWindow* w = gtk_window_of(window))
        gtk_window_resize(w, size.x, size.y);
}

void move(wxWindow* window, const wxPoint& at)
{
    if (GtkWindow* w = gtk_window_of(window))
        gtk_window_move(w, at.x, at.y);
}

namespace {

struct Configured {
    wxWindow* window;
    void (*resized)(wxWindow*);
};

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data)
{
    const auto* c = static_cast<const Configured*>(data);
    c->resized(c->window);
    return FALSE;  // the toolkit sees the event as well
}

} // namespace

void when_configured(wxWindow* window, void (*resized)(wxWindow* window))
{
    GtkWidget* widget = window->GetHandle();
    if (!widget || !GTK_IS_WINDOW(widget))
        return;
    // The handler goes with the widget, which the toolkit's window owns and outlives.
    g_signal_connect_data(widget, "configure-event", G_CALLBACK(on_configure),
                          new Configured{window, resized},
                          [](gpointer data, GClosure*) { delete static_cast<Configured*>(data); },
                          GConnectFlags(0));
}

void lay_out(wxWindow* window)
{
    GtkWidget* widget = window->GetHandle();
    if (widget && GTK_IS_CONTAINER(widget))
        gtk_container_check_resize(GTK_CONTAINER(widget));
}

int tabs_width(const wxWindow* book)
{
    GtkWidget* widget = book->GetHandle();
    if (!widget || !GTK_IS_NOTEBOOK(widget))
        return 0;
    // A scrollable strip asks only for room for its arrows: measured as a strip that
    // cannot scroll, it asks for all its tabs.
    GtkNotebook* notebook = GTK_NOTEBOOK(widget);
    const gboolean scrollable = gtk_notebook_get_scrollable(notebook);
    gtk_notebook_set_scrollable(notebook, FALSE);
    int width = 0;
    gtk_widget_get_preferred_width(widget, &width, nullptr);
    gtk_notebook_set_scrollable(notebook, scrollable);
    return width;
}

void close_message_box(void* widget)
{
    if (widget && GTK_IS_DIALOG(widget))
        gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_DELETE_EVENT);
}

} // namespace gtkwindows
