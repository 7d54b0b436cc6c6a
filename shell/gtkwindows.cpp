#include "shell/gtkwindows.h"

#include <algorithm>
#include <cmath>

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <wx/event.h>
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

void move(wxWindow* window, const wxPoint& at)
{
    if (GtkWindow* w = gtk_window_of(window))
        gtk_window_move(w, at.x, at.y);
}

void limit_size(wxWindow* window, const wxSize& most)
{
    GtkWindow* w = gtk_window_of(window);
    if (!w)
        return;
    // GTK holds every size it asks of the screen for the window to these hints, its own
    // requests included, before the window is ever mapped.
    GdkGeometry hints{};
    hints.max_width = most.x;
    hints.max_height = most.y;
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MAX_SIZE);
}

namespace {

struct Showing {
    wxWindow* window;
    void (*placing)(wxWindow*);
};

// GTK checks a window's size as it shows it, once its size is settled (a chooser takes its
// own then) and before it asks the screen for that size and place: a move made before its
// own check goes out with them.
void on_check_resize(GtkContainer* container, gpointer data)
{
    GtkWidget* widget = GTK_WIDGET(container);
    if (!gtk_widget_get_visible(widget) || gtk_widget_get_mapped(widget))
        return;
    const auto* s = static_cast<const Showing*>(data);
    s->placing(s->window);
}

} // namespace

void before_showing(wxWindow* window, void (*placing)(wxWindow* window))
{
    GtkWidget* widget = window->GetHandle();
    if (!widget || !GTK_IS_WINDOW(widget))
        return;
    // The handler goes with the widget, which the toolkit's window owns and outlives.
    g_signal_connect_data(widget, "check-resize", G_CALLBACK(on_check_resize),
                          new Showing{window, placing},
                          [](gpointer data, GClosure*) { delete static_cast<Showing*>(data); },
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

void bring_forward(wxWindow* window)
{
    GtkWindow* w = gtk_window_of(window);
    if (!w)
        return;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    if (gdk && GDK_IS_X11_WINDOW(gdk)) {
        // A manager asked by an application to activate a window on another desktop only
        // marks it as demanding attention: the window comes to the user's desktop first.
        gdk_x11_window_move_to_current_desktop(gdk);
        // Now, not the time of the last input this program had (what present takes by
        // default): a manager that prevents focus stealing weighs it against the user's
        // last input anywhere.
        time = gdk_x11_get_server_time(gdk);
    }
#endif
    gtk_window_present_with_time(w, time);
}

void flush_display()
{
    if (GdkDisplay* display = gdk_display_get_default())
        gdk_display_flush(display);
}

void close_message_box(void* widget)
{
    if (widget && GTK_IS_DIALOG(widget))
        gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_DELETE_EVENT);
}

namespace {

// The labels of a message box wrap anywhere before GTK sizes and places it: a window that
// shows takes its size and place in the class handler of "check-resize", which runs after
// the emission hooks (a hook on "show" runs after that signal's handler did both, and the
// box would stay placed for its unwrapped width).
// Room kept above and below a box for a window manager's frame (its title bar), which is
// not known before the box is mapped.
constexpr int kFrameRoom = 80;

// The work area of the screen a box shows on: its own monitor once it has a window, else
// its parent's, else the first.
GdkRectangle work_area(GtkWidget* box)
{
    GdkDisplay* display = gtk_widget_get_display(box);
    GdkWindow* at = gtk_widget_get_window(box);
    if (!at) {
        GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(box));
        at = parent ? gtk_widget_get_window(GTK_WIDGET(parent)) : nullptr;
    }
    GdkMonitor* monitor = at ? gdk_display_get_monitor_at_window(display, at) : nullptr;
    if (!monitor)
        monitor = gdk_display_get_primary_monitor(display);
    if (!monitor)
        monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle area{0, 0, 0, 0};
    if (monitor)
        gdk_monitor_get_workarea(monitor, &area);
    return area;
}

// A box whose text is taller than the screen (a file name of thousands of characters)
// shows its text in an area that scrolls, as tall as the screen leaves room for: OK stays
// on the screen and every line of the text can be scrolled to. Once for each box.
void scroll_text_beyond_the_screen(GtkWidget* box, GtkWidget* text)
{
    static const char* const kKey = "qmt-text-scrolls";
    if (g_object_get_data(G_OBJECT(box), kKey))
        return;
    const GdkRectangle screen = work_area(box);
    GtkRequisition whole{}, asked{};
    gtk_widget_get_preferred_size(box, nullptr, &whole);
    gtk_widget_get_preferred_size(text, nullptr, &asked);
    const int over = whole.height - (screen.height - kFrameRoom);
    GtkWidget* holder = gtk_widget_get_parent(text);
    if (screen.height <= 0 || over <= 0 || !GTK_IS_BOX(holder))
        return;
    g_object_set_data(G_OBJECT(box), kKey, box);
    gboolean expand = FALSE, fill = FALSE;
    guint padding = 0;
    GtkPackType pack = GTK_PACK_START;
    int position = 0;
    gtk_container_child_get(GTK_CONTAINER(holder), text, "expand", &expand, "fill", &fill,
                            "padding", &padding, "pack-type", &pack, "position", &position, nullptr);
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scrolled), TRUE);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scrolled), TRUE);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scrolled),
                                               std::max(asked.height - over, 100));
    g_object_ref(text);
    gtk_container_remove(GTK_CONTAINER(holder), text);
    gtk_container_add(GTK_CONTAINER(scrolled), text);   // within a viewport of its own
    g_object_unref(text);
    if (GtkWidget* viewport = gtk_bin_get_child(GTK_BIN(scrolled)); GTK_IS_VIEWPORT(viewport))
        gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
    gtk_box_pack_start(GTK_BOX(holder), scrolled, expand, fill, padding);
    gtk_container_child_set(GTK_CONTAINER(holder), scrolled, "pack-type", pack, nullptr);
    gtk_box_reorder_child(GTK_BOX(holder), scrolled, position);
    gtk_widget_show(scrolled);
}

gboolean on_size_check(GSignalInvocationHint*, guint n, const GValue* params, gpointer)
{
    GObject* box = n > 0 ? static_cast<GObject*>(g_value_get_object(&params[0])) : nullptr;
    if (!box || !GTK_IS_MESSAGE_DIALOG(box))
        return TRUE;
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box));
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* child = children; child; child = child->next) {
        if (!GTK_IS_LABEL(child->data))
            continue;
        GtkLabel* label = GTK_LABEL(child->data);
        if (gtk_label_get_line_wrap_mode(label) == PANGO_WRAP_WORD_CHAR)
            continue;
        gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
        // The label keeps the layout it made with the old mode until its wrapping is set
        // anew.
        gtk_label_set_line_wrap(label, FALSE);
        gtk_label_set_line_wrap(label, TRUE);
    }
    g_list_free(children);
    scroll_text_beyond_the_screen(GTK_WIDGET(box), area);
    return TRUE;   // stay for the boxes to come
}

} // namespace

void wrap_message_boxes_anywhere()
{
    static bool hooked = false;
    if (hooked)
        return;
    hooked = true;
    // Before any window, the signal is not known until its class is.
    g_type_class_ref(GTK_TYPE_CONTAINER);
    g_signal_add_emission_hook(g_signal_lookup("check-resize", GTK_TYPE_CONTAINER), 0,
                               on_size_check, nullptr, nullptr);
}

std::optional<wxPoint> pointer_event_position()
{
    GdkEvent* event = gtk_get_current_event();
    if (!event)
        return std::nullopt;
    gdouble x = 0;
    gdouble y = 0;
    const bool known = gdk_event_get_root_coords(event, &x, &y);
    gdk_event_free(event);
    if (!known)
        return std::nullopt;
    return wxPoint(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
}

namespace {

gboolean on_part_scroll(GtkWidget* widget, GdkEventScroll* scroll, gpointer data)
{
    auto* window = static_cast<wxWindow*>(data);
    wxMouseEvent event(wxEVT_MOUSEWHEEL);
    event.SetEventObject(window);
    event.SetTimestamp(scroll->time);
    int x = 0;
    int y = 0;
    gtk_widget_translate_coordinates(widget, window->GetHandle(), static_cast<int>(scroll->x),
                                     static_cast<int>(scroll->y), &x, &y);
    event.SetPosition(wxPoint(x, y));
    event.m_wheelDelta = 120;
    event.m_linesPerAction = 3;
    event.m_columnsPerAction = 3;
    event.m_wheelAxis = wxMOUSE_WHEEL_VERTICAL;
    switch (scroll->direction) {
    case GDK_SCROLL_UP:
        event.m_wheelRotation = 120;
        break;
    case GDK_SCROLL_DOWN:
        event.m_wheelRotation = -120;
        break;
    case GDK_SCROLL_LEFT:
    case GDK_SCROLL_RIGHT:
        event.m_wheelAxis = wxMOUSE_WHEEL_HORIZONTAL;
        event.m_wheelRotation = scroll->direction == GDK_SCROLL_RIGHT ? 120 : -120;
        break;
    case GDK_SCROLL_SMOOTH:
        if (scroll->delta_y == 0) {
            event.m_wheelAxis = wxMOUSE_WHEEL_HORIZONTAL;
            event.m_wheelRotation = static_cast<int>(std::lround(scroll->delta_x * 120));
        } else {
            event.m_wheelRotation = static_cast<int>(std::lround(-scroll->delta_y * 120));
        }
        break;
    }
    return window->HandleWindowEvent(event);
}

} // namespace

void wheel_over_parts(wxWindow* window)
{
    GtkWidget* widget = window->GetHandle();
    static const char* const kKey = "qmt-wheel-over-parts";
    if (!widget || g_object_get_data(G_OBJECT(widget), kKey))
        return;
    g_object_set_data(G_OBJECT(widget), kKey, window);
    // The handler goes with the widget, which the toolkit's window owns; it runs before the
    // widget's own handling of the turn, which it can stop.
    g_signal_connect(widget, "scroll-event", G_CALLBACK(on_part_scroll), window);
}

bool has_keyboard(const wxWindow* window)
{
    GtkWidget* widget = window->GetHandle();
    if (!widget)
        return false;
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    if (!GTK_IS_WINDOW(top))
        return false;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(top));
    return focus && gtk_widget_has_focus(focus) &&
           (focus == widget || gtk_widget_is_ancestor(focus, widget));
}

namespace {

// Where the user put the keyboard in one top-level window: the widget a click that moved it
// landed on, or the widget a navigation key moved it to (`given`); the widget of the last
// click since, where it did not move (`pressed`). Each goes with its widget.
struct Given {
    GWeakRef given;
    GWeakRef pressed;
};

constexpr const char* kGivenKey = "qmt-keyboard-given";

Given* given_in(GtkWidget* top, bool make)
{
    auto* g = static_cast<Given*>(g_object_get_data(G_OBJECT(top), kGivenKey));
    if (g || !make)
        return g;
    g = new Given;
    g_weak_ref_init(&g->given, nullptr);
    g_weak_ref_init(&g->pressed, nullptr);
    g_object_set_data_full(G_OBJECT(top), kGivenKey, g, [](gpointer data) {
        auto* given = static_cast<Given*>(data);
        g_weak_ref_clear(&given->given);
        g_weak_ref_clear(&given->pressed);
        delete given;
    });
    return g;
}

// The keys by which the user moves the keyboard from control to control. Tab moves it with
// Control as without (out of a control that takes Tab itself); other keys with Control turn
// a notebook's pages instead, and the keyboard a page hands out is no user's.
bool navigates(const GdkEvent* event)
{
    guint key = 0;
    GdkModifierType state = GdkModifierType(0);
    if (!gdk_event_get_keyval(event, &key) || !gdk_event_get_state(event, &state))
        return false;
    const bool control = (state & GDK_CONTROL_MASK) != 0;
    switch (key) {
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_KP_Tab:
        return true;
    case GDK_KEY_Up:
    case GDK_KEY_Down:
    case GDK_KEY_Left:
    case GDK_KEY_Right:
    case GDK_KEY_KP_Up:
    case GDK_KEY_KP_Down:
    case GDK_KEY_KP_Left:
    case GDK_KEY_KP_Right:
        return !control;
    default:
        return !control && (state & GDK_MOD1_MASK) != 0;   // a mnemonic
    }
}

// GTK is handling a click or a key in `top` now: the widget the user gave the keyboard to
// when it moves to `focus`; none when no such event moves it (a window showing, a page
// changing, the program).
GtkWidget* given_by_user(GtkWidget* top, GtkWidget* focus)
{
    GdkEvent* event = gtk_get_current_event();
    if (!event)
        return nullptr;
    GtkWidget* on = gtk_get_event_widget(event);
    GtkWidget* given = nullptr;
    if (on && gtk_widget_get_toplevel(on) == top) {
        switch (event->type) {
        case GDK_BUTTON_PRESS:
        case GDK_2BUTTON_PRESS:
        case GDK_3BUTTON_PRESS:
            given = on;
            break;
        case GDK_KEY_PRESS:
            given = navigates(event) ? focus : nullptr;
            break;
        default:
            break;
        }
    }
    gdk_event_free(event);
    return given;
}

// A top-level window's keyboard moves ("set-focus" runs its class handler after the hooks:
// the window's focus is still where it was).
gboolean on_set_focus(GSignalInvocationHint*, guint n, const GValue* params, gpointer)
{
    GObject* object = n > 0 ? static_cast<GObject*>(g_value_get_object(&params[0])) : nullptr;
    if (!object || !GTK_IS_WINDOW(object))
        return TRUE;
    GtkWidget* top = GTK_WIDGET(object);
    GObject* to = n > 1 ? static_cast<GObject*>(g_value_get_object(&params[1])) : nullptr;
    GtkWidget* focus = to && GTK_IS_WIDGET(to) ? GTK_WIDGET(to) : nullptr;
    // Given again where it is (the window coming back to the front) changes nobody's choice.
    if (focus && focus == gtk_window_get_focus(GTK_WINDOW(top)))
        return TRUE;
    GtkWidget* given = focus ? given_by_user(top, focus) : nullptr;
    Given* g = given_in(top, given != nullptr);
    if (g) {
        g_weak_ref_set(&g->given, given);
        g_weak_ref_set(&g->pressed, nullptr);
    }
    return TRUE;   // stay for the windows to come
}

// A button of the mouse goes down on a widget (the hooks run before its handlers: where it
// moves the keyboard, "set-focus" notes that after).
gboolean on_button_press(GSignalInvocationHint*, guint, const GValue*, gpointer)
{
    GdkEvent* event = gtk_get_current_event();
    if (!event)
        return TRUE;
    if (GtkWidget* on = gtk_get_event_widget(event)) {
        GtkWidget* top = gtk_widget_get_toplevel(on);
        if (GTK_IS_WINDOW(top))
            g_weak_ref_set(&given_in(top, true)->pressed, on);
    }
    gdk_event_free(event);
    return TRUE;
}

bool within(GObject* object, GtkWidget* widget)
{
    if (!object)
        return false;
    GtkWidget* w = GTK_WIDGET(object);
    const bool inside = w == widget || gtk_widget_is_ancestor(w, widget);
    g_object_unref(object);
    return inside;
}

} // namespace

void note_keyboard_given()
{
    static bool hooked = false;
    if (hooked)
        return;
    hooked = true;
    g_type_class_ref(GTK_TYPE_WINDOW);
    g_signal_add_emission_hook(g_signal_lookup("set-focus", GTK_TYPE_WINDOW), 0, on_set_focus,
                               nullptr, nullptr);
    g_signal_add_emission_hook(g_signal_lookup("button-press-event", GTK_TYPE_WIDGET), 0,
                               on_button_press, nullptr, nullptr);
}

bool keyboard_given(const wxWindow* window)
{
    if (!has_keyboard(window))
        return false;
    GtkWidget* widget = window->GetHandle();
    Given* g = given_in(gtk_widget_get_toplevel(widget), false);
    if (!g)
        return false;
    const bool given = within(static_cast<GObject*>(g_weak_ref_get(&g->given)), widget);
    return within(static_cast<GObject*>(g_weak_ref_get(&g->pressed)), widget) || given;
}

} // namespace gtkwindows
