/*
 * Reads GTK's own view of wxWidgets windows, so tests can check geometry, focus, pointer and popup
 * state the wx layer does not expose. It covers allocations, a notebook tab's place, a mapped
 * window's frame with its decorations, and whether a dialog's labels show their whole text. Each
 * function starts from the native widget GetHandle returns, and answers empty, false or nullopt
 * when there is none or it is of the wrong GTK type. watch_frames attaches signal handlers that
 * report each frame a window gets, and press_return sends a synthetic Return press and release
 * through GTK's event dispatch.
 */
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

// An empty rectangle when the window has no native widget yet; otherwise the area GTK allocated at
// its last layout.
wxRect gtk_allocation(wxWindow* window)
{
    GtkWidget* widget = window->GetHandle();
    if (!widget)
        return wxRect();
    GtkAllocation a{};
    gtk_widget_get_allocation(widget, &a);
    return rect_of(a);
}

// strip is the whole notebook's allocation and tab is the tab label's. visible is GTK's
// child-visible state of that label.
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

// Nullopt until the window is both mapped and viewable. The extents include the window manager's
// decorations, so they can differ from the client area.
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

// The window to ask and the callback to tell. One is allocated on the heap per signal connection
// and freed by free_watch.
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

// The destroy notifier given to g_signal_connect_data; GObject calls it when the handler goes, at
// the latest when the widget is finalized.
void free_watch(gpointer data, GClosure*) { delete static_cast<FrameWatch*>(data); }

} // namespace

// Only GTK top-level windows are watched; any other widget is ignored without notice. A configure
// event that comes before the window is viewable reports nothing, so `seen` gets only frames on
// screen.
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

// True when the top-level's focus widget is `window`'s widget or lies inside it. GTK keeps that
// focus widget even while the top-level is not active.
bool keyboard_is_in(wxTopLevelWindow* frame, wxWindow* window)
{
    GtkWidget* top = frame->GetHandle();
    GtkWidget* target = window->GetHandle();
    if (!top || !target || !GTK_IS_WINDOW(top))
        return false;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(top));
    return focus && (focus == target || gtk_widget_is_ancestor(focus, target));
}

// Asks the default seat's pointer which GDK window of this program lies under it, then which
// widget owns that window. True when that widget is `window`'s or a descendant; no window or no
// owner gives false.
bool under_pointer(wxWindow* window)
{
    GtkWidget* target = window->GetHandle();
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!target || !pointer)
        return false;
    GdkWindow* at = gdk_device_get_window_at_position(pointer, nullptr, nullptr);
    gpointer data = nullptr;
    if (at)
        gdk_window_get_user_data(at, &data);
    if (!data || !GTK_IS_WIDGET(data))
        return false;
    auto* widget = GTK_WIDGET(data);
    return widget == target || gtk_widget_is_ancestor(widget, target);
}

// Reads the combo box's popup-shown property; any other widget gives false.
bool list_shown(wxWindow* choice)
{
    GtkWidget* widget = choice->GetHandle();
    if (!widget || !GTK_IS_COMBO_BOX(widget))
        return false;
    gboolean shown = FALSE;
    g_object_get(widget, "popup-shown", &shown, nullptr);
    return shown;
}

// True only on an X11 screen whose window manager GDK can name. Any other backend, or no manager
// at all, gives false.
bool under_window_manager()
{
    GdkScreen* screen = gdk_screen_get_default();
    return screen && GDK_IS_X11_SCREEN(screen) &&
           std::string(gdk_x11_screen_get_window_manager_name(screen)) != "unknown";
}

namespace {

// Whether `widget` lies whole within the area GTK gave `box`.
bool within(GtkWidget* box, GtkWidget* widget)
{
    // Compares the widget's origin, translated into box coordinates, plus its size with the box's
    // size. Example: in a box 300 wide, a widget at x=250 that is 60 wide ends at 310, so it is
    // not within.
    GtkAllocation a{}, whole{};
    gtk_widget_get_allocation(widget, &a);
    gtk_widget_get_allocation(box, &whole);
    int x = 0, y = 0;
    return gtk_widget_translate_coordinates(widget, box, 0, 0, &x, &y) && x >= 0 && y >= 0 &&
           x + a.width <= whole.width && y + a.height <= whole.height;
}

// The area of `box` that scrolls and holds `label`, if any.
GtkWidget* scrolled_area(GtkWidget* box, GtkWidget* label)
{
    // The nearest scrolled window above the label, kept only when it lies inside `box`.
    GtkWidget* area = gtk_widget_get_ancestor(label, GTK_TYPE_SCROLLED_WINDOW);
    return area && gtk_widget_is_ancestor(area, box) ? area : nullptr;
}

// How the label `label` of `box` does not show its whole text (empty when it does): a line
// ellipsized, a character without a glyph, lines beyond the area GTK gave the label, or
// that area beyond the box. In an area that scrolls, the label's own area must lie within
// what can be scrolled to, and the scrolling area within the box.
wxString how_cut(GtkWidget* box, GtkWidget* label)
{
    if (!gtk_widget_is_drawable(label))
        return "not shown";
    PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
    // Pango's own flags catch ellipsizing and missing glyphs first. The text's logical extents are
    // then compared with the label's allocation: 2 lines taking 180x40 in 180x34 count as cut.
    if (pango_layout_is_ellipsized(layout))
        return "ellipsized";
    if (pango_layout_get_unknown_glyphs_count(layout) > 0)
        return "characters without glyphs";
    PangoRectangle ink{}, logical{};
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    GtkAllocation a{};
    gtk_widget_get_allocation(label, &a);
    if (logical.width > a.width || logical.height > a.height)
        return wxString::Format("its %d lines take %dx%d px in %dx%d", pango_layout_get_line_count(layout),
                                logical.width, logical.height, a.width, a.height);
    // Inside a scrolled area the label may overflow the box. It must instead fit within the
    // adjustments' upper bounds, measured from the scrolled content (past a viewport), and the
    // area itself must fit the box.
    if (GtkWidget* area = scrolled_area(box, label)) {
        GtkWidget* content = gtk_bin_get_child(GTK_BIN(area));
        if (GTK_IS_VIEWPORT(content))
            content = gtk_bin_get_child(GTK_BIN(content));
        GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(area));
        GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(area));
        int x = 0, y = 0;
        if (!content || !gtk_widget_translate_coordinates(label, content, 0, 0, &x, &y) || x < 0 ||
            y < 0 || x + a.width > gtk_adjustment_get_upper(h) || y + a.height > gtk_adjustment_get_upper(v))
            return wxString::Format("its area (%d,%d %dx%d) leaves what its scrolled area reaches (%gx%g)",
                                    x, y, a.width, a.height, gtk_adjustment_get_upper(h),
                                    gtk_adjustment_get_upper(v));
        if (!within(box, area))
            return "its scrolled area leaves the box";
        return wxString();
    }
    // Outside a scrolled area, the label's allocation, moved into box coordinates, must lie inside
    // the box's allocation.
    int x = 0, y = 0;
    GtkAllocation whole{};
    gtk_widget_get_allocation(box, &whole);
    if (!gtk_widget_translate_coordinates(label, box, 0, 0, &x, &y) || x < 0 || y < 0 ||
        x + a.width > whole.width || y + a.height > whole.height)
        return wxString::Format("its area (%d,%d %dx%d) leaves the box's %dx%d", x, y, a.width, a.height,
                                whole.width, whole.height);
    return wxString();
}

} // namespace

namespace {

// The labels under `widget` that are no button's, in the order GTK keeps them.
void labels_under(GtkWidget* widget, std::vector<GtkWidget*>& labels)
{
    // A button's subtree is skipped whole, so labels inside buttons are never collected.
    if (GTK_IS_BUTTON(widget))
        return;
    if (GTK_IS_LABEL(widget)) {
        if (gtk_widget_get_visible(widget))
            labels.push_back(widget);
        return;
    }
    if (!GTK_IS_CONTAINER(widget))
        return;
    // Every child, a box's own parts (an expander's label) included.
    GList* children = nullptr;
    // The children are gathered into a list first and walked afterwards; only the list is freed,
    // not the widgets.
    gtk_container_forall(
        GTK_CONTAINER(widget), [](GtkWidget* child, gpointer list) {
            *static_cast<GList**>(list) = g_list_append(*static_cast<GList**>(list), child);
        },
        &children);
    for (GList* c = children; c; c = c->next)
        labels_under(static_cast<GtkWidget*>(c->data), labels);
    g_list_free(children);
}

} // namespace

// Nullopt unless the box is a mapped GTK window. Each visible label outside a button yields its
// text, how_cut's reason (empty when whole), and whether its scrolled area has more than one page
// to scroll.
std::optional<BoxView> box_view(wxWindow* box)
{
    GtkWidget* widget = box->GetHandle();
    if (!widget || !GTK_IS_WINDOW(widget) || !gtk_widget_get_mapped(widget))
        return std::nullopt;
    BoxView view;
    std::vector<GtkWidget*> labels;
    labels_under(widget, labels);
    for (GtkWidget* label : labels) {
        GtkWidget* area = scrolled_area(widget, label);
        GtkAdjustment* v = area ? gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(area)) : nullptr;
        view.texts.push_back({wxString::FromUTF8(gtk_label_get_text(GTK_LABEL(label))), how_cut(widget, label),
                              v && gtk_adjustment_get_upper(v) > gtk_adjustment_get_page_size(v)});
    }
    // ok_shown needs the dialog's OK-response widget, drawable and wholly inside the dialog. A
    // plain window has no such widget, so both OK fields are false.
    GtkWidget* ok = GTK_IS_DIALOG(widget) ? gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), GTK_RESPONSE_OK)
                                          : nullptr;
    view.ok_shown = ok && gtk_widget_is_drawable(ok) && within(widget, ok);
    GtkAllocation a{};
    gtk_widget_get_allocation(widget, &a);
    view.size = wxSize(a.width, a.height);
    // natural is GTK's preferred natural size, which a test can compare with size to see whether
    // the box got less than it asks for.
    GtkRequisition least{}, natural{};
    gtk_widget_get_preferred_size(widget, &least, &natural);
    view.natural = wxSize(natural.width, natural.height);
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(widget));
    view.focus_on_ok = focus && GTK_IS_DIALOG(widget) &&
                       gtk_dialog_get_response_for_widget(GTK_DIALOG(widget), focus) == GTK_RESPONSE_OK;
    return view;
}

// Builds a Return key press and then a release, each addressed to the box's GDK window. Each goes
// to gtk_main_do_event, which dispatches it as GTK dispatches a real key event.
void press_return(wxWindow* box)
{
    GtkWidget* widget = box->GetHandle();
    GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!window)
        return;
    GdkDisplay* display = gdk_window_get_display(window);
    GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Return, &keys, &n);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        // The event holds its own reference to the window, which gdk_event_free drops.
        event->key.window = GDK_WINDOW(g_object_ref(window));
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = GDK_KEY_Return;
        // Uses the first hardware keycode the keymap lists for Return, or 0 when it lists none.
        // GDK allocates `keys`, which g_free releases after both events.
        event->key.hardware_keycode = n > 0 ? keys[0].keycode : 0;
        gdk_event_set_device(event, keyboard);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    g_free(keys);
}

} // namespace testsupport
