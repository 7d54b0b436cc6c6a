#include "tests/gtk_test_support.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <string>

#include <wx/notebook.h>
#include <wx/toplevel.h>

namespace testsupport {

namespace {

wxRect rect_of(const GdkRectangle& r) { return wxRect(r.x, r.y, r.width, r.height); }

} // namespace

wxRect gtk_allocation(wxWindow* window)
{
    GtkWidget* widget = window->GetHandle();
    if (!widget)
        return wxRect();
    GtkAllocation a{};
    gtk_widget_get_allocation(widget, &a);
    return rect_of(a);
}

std::optional<TabPlace> tab_place(wxNotebook* notebook, size_t page)
{
    GtkWidget* book = notebook->GetHandle();
    GtkWidget* child = notebook->GetPage(page)->GetHandle();
    if (!book || !child || !GTK_IS_NOTEBOOK(book))
        return std::nullopt;
    GtkWidget* tab = gtk_notebook_get_tab_label(GTK_NOTEBOOK(book), child);
    if (!tab)
        return std::nullopt;
    TabPlace place;
    GtkAllocation a{};
    gtk_widget_get_allocation(book, &a);
    place.strip = rect_of(a);
    gtk_widget_get_allocation(tab, &a);
    place.tab = rect_of(a);
    place.visible = gtk_widget_get_child_visible(tab);
    return place;
}

std::optional<wxRect> mapped_frame(wxWindow* window)
{
    GtkWidget* widget = window->GetHandle();
    GdkWindow* gdk = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!gdk || !gtk_widget_get_mapped(widget) || !gdk_window_is_viewable(gdk))
        return std::nullopt;
    GdkRectangle r{};
    gdk_window_get_frame_extents(gdk, &r);
    return rect_of(r);
}

namespace {

struct FrameWatch {
    wxWindow* window;
    std::function<void(const wxRect&)> seen;
};

void look_at_frame(const FrameWatch& watch)
{
    if (const std::optional<wxRect> frame = mapped_frame(watch.window))
        watch.seen(*frame);
}

// Run after GTK has asked the screen to map the window, where and as large as it asked.
void on_map(GtkWidget*, gpointer data) { look_at_frame(*static_cast<const FrameWatch*>(data)); }

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data)
{
    look_at_frame(*static_cast<const FrameWatch*>(data));
    return FALSE;  // GTK and the toolkit see the event as well
}

void free_watch(gpointer data, GClosure*) { delete static_cast<FrameWatch*>(data); }

} // namespace

void watch_frames(wxWindow* window, std::function<void(const wxRect& frame)> seen)
{
    GtkWidget* widget = window->GetHandle();
    if (!widget || !GTK_IS_WINDOW(widget))
        return;
    // Each handler owns its copy of the watch, which goes with the widget.
    g_signal_connect_data(widget, "map", G_CALLBACK(on_map), new FrameWatch{window, seen}, free_watch,
                          GConnectFlags(0));
    g_signal_connect_data(widget, "configure-event", G_CALLBACK(on_configure),
                          new FrameWatch{window, seen}, free_watch, GConnectFlags(0));
}

bool keyboard_is_in(wxTopLevelWindow* frame, wxWindow* window)
{
    GtkWidget* top = frame->GetHandle();
    GtkWidget* target = window->GetHandle();
    if (!top || !target || !GTK_IS_WINDOW(top))
        return false;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(top));
    return focus && (focus == target || gtk_widget_is_ancestor(focus, target));
}

bool under_window_manager()
{
    GdkScreen* screen = gdk_screen_get_default();
    return screen && GDK_IS_X11_SCREEN(screen) &&
           std::string(gdk_x11_screen_get_window_manager_name(screen)) != "unknown";
}

} // namespace testsupport
