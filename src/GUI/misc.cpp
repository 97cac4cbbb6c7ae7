/*
 * Connects the action layer to the program's windows and implements the accessible list control on
 * top of a GTK tree view, together with key translation and line search. ItemList keeps a copy of
 * its lines beside the GTK store, and both must hold the same rows in the same order. GTK signals
 * reach it through small static handlers that receive the object as user data, and it passes them
 * on to its callbacks. Changes made from code raise a suppression counter so that they don't look
 * like the user's. GObject subclasses of the view, the renderer and their accessible objects give
 * screen readers a plain list.
 */
#include "GUI/misc.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>
#include <wx/accel.h>
#include <wx/string.h>

#include <algorithm>

#include "GUI/chooser.h"
#include "GUI/poll_dialog.h"
#include "GUI/search.h"
#include "GUI/tweet.h"
#include "GUI/view.h"
#include "GUI/view_image.h"
#include "GUI/view_notification.h"
#include "GUI/view_text.h"
#include "GUI/view_user.h"
#include "main_window/openers.h"
#include "speak.h"

namespace vantry {

void not_available_yet() { speak("Not available yet", true); }

// Builds the whole table first and hands it over in one call at the end. The lambdas capture
// nothing, so they depend on no object's lifetime.
void install_action_openers() {
    Openers o;
    o.composer = [](SessionPtr session, std::string text, std::string mode, StatusPtr post) {
        open_composer(session, text, mode, post);
    };
    o.post_viewer = [](SessionPtr session, StatusPtr post) {
        open_post_viewer(std::move(session), std::move(post));
    };
    o.user_viewer = [](SessionPtr session, std::vector<UserPtr> users, std::string title) {
        // The viewer takes a shared list, so the vector passed by value is moved into a new one
        // instead of being copied.
        open_user_viewer(std::move(session),
                         std::make_shared<std::vector<UserPtr>>(std::move(users)), title);
    };
    o.notification_viewer = [](SessionPtr session, NotificationPtr notification) {
        open_notification_viewer(std::move(session), std::move(notification));
    };
    o.image_viewer = [](StatusPtr post) {
        // The viewer takes the post itself and not the pointer, so a null post has to be dropped
        // here before it is dereferenced.
        if (post) open_image_viewer(*post);
    };
    o.user_image_viewer = [](UserPtr user) {
        if (user) open_image_viewer(user);
    };
    o.text_viewer = [](std::string text) { show_text(text); };
    o.poll_dialog = [](SessionPtr session, StatusPtr post) {
        show_poll_dialog(std::move(session), std::move(post));
    };
    o.chooser = [](SessionPtr session, std::string title, std::vector<std::string> entries,
                   std::string kind,
                   std::vector<UserPtr> users) { chooser(session, title, entries, kind, users); };
    o.search_dialog = [](SessionPtr session, std::string kind) {
        // A caller that names no kind gets the ordinary "search".
        open_search(session, kind.empty() ? "search" : kind);
    };
    set_openers(o);
}

// --- ItemList ---------------------------------------------------------------

namespace {

// GTK calls plain functions, so this and the next three handlers turn the user data back into the
// ItemList that was given when the signals were connected.
void on_selection_changed(GtkTreeSelection*, gpointer self) {
    static_cast<ItemList*>(self)->gtk_selection_changed();
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
    return static_cast<ItemList*>(self)->gtk_key_press(event) ? TRUE : FALSE;
}

gboolean on_popup_menu(GtkWidget*, gpointer self) {
    static_cast<ItemList*>(self)->gtk_context_menu();
    return TRUE;
}

gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer self) {
    // GDK reports a double click as an extra event of another type; testing the type as well as
    // the button keeps the menu from opening again for it.
    if (event->type != GDK_BUTTON_PRESS || event->button != 3) return FALSE;
    // The row under the pointer becomes the selection first, as a left click would.
    GtkTreePath* path = nullptr;
    if (gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(widget), static_cast<gint>(event->x),
                                      static_cast<gint>(event->y), &path, nullptr, nullptr,
                                      nullptr)) {
        // The suppression counter isn't raised here, so a change of row reaches on_select before
        // the menu opens. A click below the last row finds no path: the selection stays as it is
        // and the menu still opens.
        gtk_tree_view_set_cursor(GTK_TREE_VIEW(widget), path, nullptr, FALSE);
        gtk_tree_path_free(path);
    }
    static_cast<ItemList*>(self)->gtk_context_menu();
    // TRUE ends the handling, so GTK's own button handler doesn't see the click as well.
    return TRUE;
}

// Screen readers are told "list" and "list item": GTK would call the view a table
// and each line a table cell, which Orca reads as "table with N rows 1 column".
// The roles come from subclasses (of the view and of the text renderer) whose
// accessible objects answer with them, because GTK sets the table role again
// whenever the model changes. GTK also counts the hidden column header as the
// first child; here the lines alone are the children, so that a line's index is
// its row and Orca's "2 of 30" is right.
struct ListAccessible {
    // GObject treats a pointer to the instance as a pointer to its parent, so the parent has to
    // stay the first member. The same holds for the class structs and the other subclasses below.
    GtkTreeViewAccessible parent;
};
struct ListAccessibleClass {
    GtkTreeViewAccessibleClass parent_class;
};
void list_table_init(AtkTableIface* iface);
void list_selection_init(AtkSelectionIface* iface);
void list_cell_parent_init(GtkCellAccessibleParentIface* iface);
// The parent type already implements these three interfaces. Implementing them again gives this
// type its own tables, which start as copies of the parent's, so entries that the init functions
// leave alone keep GTK's behaviour.
G_DEFINE_TYPE_WITH_CODE(ListAccessible, vantry_list_accessible, GTK_TYPE_TREE_VIEW_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TABLE, list_table_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_SELECTION, list_selection_init)
                                G_IMPLEMENT_INTERFACE(GTK_TYPE_CELL_ACCESSIBLE_PARENT,
                                                      list_cell_parent_init))

// GTK's own implementations, which count the header.
AtkTableIface* gtk_table = nullptr;
// These pointers are set by the interface init functions, which run while the class is set up and
// so before an instance can receive a call.
AtkSelectionIface* gtk_selection = nullptr;
GtkCellAccessibleParentIface* gtk_cell_parent = nullptr;

// The children GTK puts before the first line: one header per column.
int header_count(gpointer list) { return gtk_table->get_n_columns(ATK_TABLE(list)); }

AtkRole list_role(AtkObject*) { return ATK_ROLE_LIST; }
// With 30 lines and one column GTK answers 31, and this gives 30. The lower bound keeps the answer
// from going negative if the parent reports fewer children than there are headers.
gint list_n_children(AtkObject* obj) {
    const gint n = ATK_OBJECT_CLASS(vantry_list_accessible_parent_class)->get_n_children(obj) -
                   header_count(obj);
    return std::max(n, 0);
}
AtkObject* list_ref_child(AtkObject* obj, gint i) {
    // A negative index has to stop here: -1 plus one header would be 0, which is the hidden header
    // itself.
    if (i < 0) return nullptr;
    return ATK_OBJECT_CLASS(vantry_list_accessible_parent_class)
        ->ref_child(obj, i + header_count(obj));
}

// Goes from GTK's numbering to ours, so the headers are subtracted: row 4 is GTK's child 5 and
// comes out as 4. A negative result means no such cell and is passed on unshifted.
gint list_index_at(AtkTable* table, gint row, gint column) {
    const gint i = gtk_table->get_index_at(table, row, column);
    return i < 0 ? i : i - header_count(table);
}
// Goes the other way, from our numbering to GTK's, so the headers are added before asking.
gint list_row_at_index(AtkTable* table, gint i) {
    return i < 0 ? -1 : gtk_table->get_row_at_index(table, i + header_count(table));
}
gint list_column_at_index(AtkTable* table, gint i) {
    return i < 0 ? -1 : gtk_table->get_column_at_index(table, i + header_count(table));
}
void list_table_init(AtkTableIface* iface) {
    // The parent's table is kept because the replacements call through it; calling through `iface`
    // would lead straight back into them.
    gtk_table = static_cast<AtkTableIface*>(g_type_interface_peek_parent(iface));
    iface->get_index_at = list_index_at;
    iface->get_row_at_index = list_row_at_index;
    iface->get_column_at_index = list_column_at_index;
}

// Selection calls take a child index too and need the same shift as list_ref_child. Without it,
// selecting child 0 would address the header.
gboolean list_add_selection(AtkSelection* selection, gint i) {
    return i >= 0 && gtk_selection->add_selection(selection, i + header_count(selection));
}
gboolean list_is_child_selected(AtkSelection* selection, gint i) {
    return i >= 0 && gtk_selection->is_child_selected(selection, i + header_count(selection));
}
void list_selection_init(AtkSelectionIface* iface) {
    gtk_selection = static_cast<AtkSelectionIface*>(g_type_interface_peek_parent(iface));
    iface->add_selection = list_add_selection;
    iface->is_child_selected = list_is_child_selected;
}

// This is the index a line's accessible object gives for itself. It must undo the shift of
// list_ref_child exactly, or a line fetched as child 4 would claim another position.
int list_child_index(GtkCellAccessibleParent* parent, GtkCellAccessible* cell) {
    const int i = gtk_cell_parent->get_child_index(parent, cell);
    return i < 0 ? i : i - header_count(parent);
}
void list_cell_parent_init(GtkCellAccessibleParentIface* iface) {
    gtk_cell_parent =
        static_cast<GtkCellAccessibleParentIface*>(g_type_interface_peek_parent(iface));
    iface->get_child_index = list_child_index;
}

// G_DEFINE_TYPE_WITH_CODE finds this function by its name prefix and fills
// vantry_list_accessible_parent_class before calling it, which the overrides above rely on.
void vantry_list_accessible_class_init(ListAccessibleClass* klass) {
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_role = list_role;
    atk->get_n_children = list_n_children;
    atk->ref_child = list_ref_child;
}
void vantry_list_accessible_init(ListAccessible*) {}

// Adds nothing to the tree view but the accessible type, which GTK reads from the widget's class;
// that is why a subclass is needed and setting up a single view wouldn't do.
struct ListView {
    GtkTreeView parent;
};
struct ListViewClass {
    GtkTreeViewClass parent_class;
};
G_DEFINE_TYPE(ListView, vantry_list_view, GTK_TYPE_TREE_VIEW)
void vantry_list_view_class_init(ListViewClass* klass) {
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass),
                                         vantry_list_accessible_get_type());
}
void vantry_list_view_init(ListView*) {}

struct ListItemAccessible {
    GtkTextCellAccessible parent;
};
struct ListItemAccessibleClass {
    GtkTextCellAccessibleClass parent_class;
};
G_DEFINE_TYPE(ListItemAccessible, vantry_list_item_accessible, GTK_TYPE_TEXT_CELL_ACCESSIBLE)
AtkRole list_item_role(AtkObject*) { return ATK_ROLE_LIST_ITEM; }
void vantry_list_item_accessible_class_init(ListItemAccessibleClass* klass) {
    ATK_OBJECT_CLASS(klass)->get_role = list_item_role;
}
void vantry_list_item_accessible_init(ListItemAccessible*) {}

// The accessible object of a line is chosen by the class of the renderer that draws it, so the
// list item role has to be attached through a renderer subclass.
struct LineRenderer {
    GtkCellRendererText parent;
};
struct LineRendererClass {
    GtkCellRendererTextClass parent_class;
};
G_DEFINE_TYPE(LineRenderer, vantry_line_renderer, GTK_TYPE_CELL_RENDERER_TEXT)
void vantry_line_renderer_class_init(LineRendererClass* klass) {
    gtk_cell_renderer_class_set_accessible_type(GTK_CELL_RENDERER_CLASS(klass),
                                                vantry_list_item_accessible_get_type());
}
void vantry_line_renderer_init(LineRenderer*) {}

// The caller receives its own reference to the store and must release it; the view holds another.
// The view pointer is only borrowed, since the scrolled window owns the view.
GtkWidget* make_scrolled_tree(GtkTreeView** view_out, GtkListStore** store_out) {
    GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
    // Created through g_object_new because gtk_tree_view_new would give a plain GtkTreeView,
    // without the list role.
    GtkWidget* view =
        GTK_WIDGET(g_object_new(vantry_list_view_get_type(), "model", store, nullptr));
    GtkCellRenderer* renderer =
        GTK_CELL_RENDERER(g_object_new(vantry_line_renderer_get_type(), nullptr));
    // Long lines are cut only on screen; the store and lines_ keep the full text.
    g_object_set(renderer, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    GtkTreeViewColumn* column =
        gtk_tree_view_column_new_with_attributes("", renderer, "text", 0, nullptr);
    // One fixed row height: GTK then measures no row to lay the list out.
    gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(column, 50);
    gtk_tree_view_column_set_expand(column, TRUE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(view), column);
    // GTK accepts this mode only when every column has fixed sizing, so the sizing has to be set
    // before this.
    gtk_tree_view_set_fixed_height_mode(GTK_TREE_VIEW(view), TRUE);
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view), FALSE);
    // Typing is for the program's keys, not GTK's type-ahead search.
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(view), FALSE);
    // Single mode also allows no selection, which SetSelection needs for wxNOT_FOUND, and
    // gtk_tree_selection_get_selected in GetSelection doesn't work with multiple selection.
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)),
                                GTK_SELECTION_SINGLE);
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
    gtk_container_add(GTK_CONTAINER(scrolled), view);
    gtk_widget_show_all(scrolled);
    *view_out = GTK_TREE_VIEW(view);
    *store_out = store;
    return scrolled;
}

}  // namespace

// The tree is made first because everything after it uses view_. The name is set twice, on the wx
// window and on the tree view's accessible object, because the focus sits on the inner view and
// not on the scrolled window that wx wraps.
ItemList::ItemList(wxWindow* parent, const std::string& accessible_name, const wxSize& size) {
    GtkWidget* scrolled = make_scrolled_tree(&view_, &store_);
    Create(parent, wxID_ANY, scrolled);
    SetName(wxString::FromUTF8(accessible_name));
    if (AtkObject* acc = gtk_widget_get_accessible(GTK_WIDGET(view_)))
        atk_object_set_name(acc, accessible_name.c_str());
    g_signal_connect(gtk_tree_view_get_selection(view_), "changed",
                     G_CALLBACK(on_selection_changed), this);
    // Handlers connected this way run before the widget's own, and a TRUE answer stops the event
    // there. This is what lets on_key go ahead of GTK's bindings.
    g_signal_connect(view_, "key-press-event", G_CALLBACK(on_key_press), this);
    g_signal_connect(view_, "popup-menu", G_CALLBACK(on_popup_menu), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
    SetInitialSize(size);
}

// The GTK widgets are still there when this body runs, and tearing them down can emit signals.
// Disconnecting first keeps those from reaching a half-destroyed object.
ItemList::~ItemList() {
    if (view_) {
        g_signal_handlers_disconnect_by_data(gtk_tree_view_get_selection(view_), this);
        g_signal_handlers_disconnect_by_data(view_, this);
    }
    // Releases only this object's references; the view and its style context hold their own.
    if (store_) g_object_unref(store_);
    if (colours_) g_object_unref(colours_);
}

// Set calls this with the counter raised, because detaching the model drops the selection. Nothing
// here restores it, so a caller that wants a row selected must call SetSelection afterwards.
void ItemList::rebuild(const std::vector<std::string>& lines) {
    // Detached, the view and its accessible object see one change instead of one per row.
    gtk_tree_view_set_model(view_, nullptr);
    gtk_list_store_clear(store_);
    // The first -1 is the position and means append; the last one ends the list of column and
    // value pairs.
    for (const auto& line : lines)
        gtk_list_store_insert_with_values(store_, nullptr, -1, 0, line.c_str(), -1);
    gtk_tree_view_set_model(view_, GTK_TREE_MODEL(store_));
}

// Compares both ends and changes only the middle. From A, B, C to N, A, B, C the prefix is 0 and
// the suffix 3, so nothing is removed and one row is inserted at 0. A selection on A stays on A,
// whose row number goes from 0 to 1.
void ItemList::Set(const std::vector<std::string>& lines) {
    ++suppress_;
    const std::size_t old_n = lines_.size(), new_n = lines.size();
    std::size_t prefix = 0;
    while (prefix < old_n && prefix < new_n && lines_[prefix] == lines[prefix]) ++prefix;
    std::size_t suffix = 0;
    // The suffix may only use rows the prefix left over. From A to A, A the prefix is 1, so the
    // suffix must stay 0; counting the A twice would make `removed` 1 - 1 - 1, which wraps around
    // in an unsigned type.
    while (suffix < old_n - prefix && suffix < new_n - prefix &&
           lines_[old_n - 1 - suffix] == lines[new_n - 1 - suffix])
        ++suffix;
    const std::size_t removed = old_n - prefix - suffix, added = new_n - prefix - suffix;
    // Both sides count: replacing 200 lines by 200 others makes 400 and rebuilds, while 200 new
    // lines alone are inserted one by one.
    if (removed + added > 256) {
        rebuild(lines);
    } else if (removed + added > 0) {
        GtkTreeIter iter;
        GtkTreeModel* model = GTK_TREE_MODEL(store_);
        // The row to remove is always at `prefix`, because the rows below move up after each
        // removal. The iterator is looked up again each time since the removal changes it.
        for (std::size_t i = 0; i < removed; ++i)
            if (gtk_tree_model_iter_nth_child(model, &iter, nullptr, static_cast<gint>(prefix)))
                gtk_list_store_remove(store_, &iter);
        for (std::size_t i = 0; i < added; ++i)
            gtk_list_store_insert_with_values(store_, nullptr, static_cast<gint>(prefix + i), 0,
                                              lines[prefix + i].c_str(), -1);
    }
    // Updated only after the store, because the steps above still need the old lines for
    // comparison.
    lines_ = lines;
    --suppress_;
}

// The range is checked against lines_, so rows must be filled with Set before one is selected. Any
// row outside it clears the selection.
void ItemList::SetSelection(int row) {
    ++suppress_;
    GtkTreeSelection* sel = gtk_tree_view_get_selection(view_);
    if (row < 0 || row >= static_cast<int>(lines_.size())) {
        gtk_tree_selection_unselect_all(sel);
    } else {
        // The cursor moves with the selection, so the next arrow key goes on from here.
        GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
        gtk_tree_view_set_cursor(view_, path, nullptr, FALSE);
        gtk_tree_selection_select_path(sel, path);
        // Without alignment GTK scrolls only as far as needed, and not at all when the row is
        // already visible.
        gtk_tree_view_scroll_to_cell(view_, path, nullptr, FALSE, 0, 0);
        gtk_tree_path_free(path);
    }
    --suppress_;
}

// Asks GTK each time and stores nothing, so the answer stays right after rows were inserted above
// the selection.
int ItemList::GetSelection() const {
    GtkTreeModel* model = nullptr;
    GtkTreeIter iter;
    if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(view_), &model, &iter))
        return wxNOT_FOUND;
    GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
    // The list is flat, so the first index of the path is the row. The index array belongs to the
    // path and has to be read before the path is freed.
    int row = path ? gtk_tree_path_get_indices(path)[0] : wxNOT_FOUND;
    if (path) gtk_tree_path_free(path);
    return row;
}

std::string ItemList::GetString(int row) const {
    // wxNOT_FOUND falls out here, so the result of GetSelection can be passed in directly. An
    // empty answer can also be a line that is empty.
    if (row < 0 || row >= static_cast<int>(lines_.size())) return {};
    return lines_[static_cast<std::size_t>(row)];
}

void ItemList::SetFocus() { gtk_widget_grab_focus(GTK_WIDGET(view_)); }

bool ItemList::SetBackgroundColour(const wxColour& colour) {
    // The base class has to store the colour first, because paint_colours reads it back from
    // there.
    if (!wxNativeWindow::SetBackgroundColour(colour)) return false;
    paint_colours();
    return true;
}

bool ItemList::SetForegroundColour(const wxColour& colour) {
    if (!wxNativeWindow::SetForegroundColour(colour)) return false;
    paint_colours();
    return true;
}

void ItemList::paint_colours() {
    // wx colours only the outer widget; the rows are painted by the tree view,
    // which takes its colours from CSS. A selected row keeps the theme's
    // highlight, so that the selection stays visible.
    auto css_colour = [](const wxColour& c) {
        return "rgb(" + std::to_string(c.Red()) + "," + std::to_string(c.Green()) + "," +
               std::to_string(c.Blue()) + ")";
    };
    // Both colours are gathered on every call, because loading the CSS replaces the earlier rules:
    // setting the background alone must not lose the text colour. A colour that was never set is
    // left out and stays the theme's.
    std::string rule;
    if (UseBgCol()) rule += "background-color: " + css_colour(GetBackgroundColour()) + ";";
    if (UseForegroundColour()) rule += "color: " + css_colour(GetForegroundColour()) + ";";
    const std::string css = "treeview.view {" + rule +
                            "}\n"
                            "treeview.view:selected { background-color: @theme_selected_bg_color;"
                            " color: @theme_selected_fg_color; }\n";
    // Created once and reloaded afterwards, so providers don't pile up. It is attached to this
    // view's own style context and leaves other tree views alone.
    if (!colours_) {
        colours_ = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(view_)),
                                       GTK_STYLE_PROVIDER(colours_),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gtk_css_provider_load_from_data(colours_, css.c_str(), -1, nullptr);
}

bool ItemList::HasKeyboardFocus() const { return gtk_widget_has_focus(GTK_WIDGET(view_)); }

void ItemList::gtk_selection_changed() {
    // GTK may also emit "changed" when the selection is cleared or hasn't really changed. The
    // empty case is dropped below, but on_select can run twice for the same row.
    if (suppress_ > 0 || !on_select) return;
    if (GetSelection() == wxNOT_FOUND) return;
    on_select();
}

// False leaves the key to GTK, which is how plain arrow keys still move the cursor. That also goes
// for keys that translate to 0.
bool ItemList::gtk_key_press(GdkEventKey* event) {
    if (!on_key) return false;
    auto [flags, code] = translate_key_event(event);
    if (code == 0) return false;
    return on_key(flags, code);
}

void ItemList::gtk_context_menu() {
    if (on_context_menu) on_context_menu();
}

std::pair<int, int> translate_key_event(GdkEventKey* event) {
    int flags = 0;
    if (event->state & GDK_CONTROL_MASK) flags |= wxACCEL_CTRL;
    if (event->state & GDK_MOD1_MASK) flags |= wxACCEL_ALT;
    if (event->state & GDK_SHIFT_MASK) flags |= wxACCEL_SHIFT;
    guint keyval = event->keyval;
    guint base = 0;
    // The key is looked up again with no modifiers but in the same layout group, so the flags
    // alone carry Shift. If the lookup fails, the event's own key value is used.
    if (gdk_keymap_translate_keyboard_state(
            gdk_keymap_get_for_display(gdk_display_get_default()), event->hardware_keycode,
            static_cast<GdkModifierType>(0), event->group, &base, nullptr, nullptr, nullptr))
        keyval = base;
    int code = 0;
    switch (keyval) {
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
            code = WXK_RETURN;
            break;
        case GDK_KEY_Delete:
        case GDK_KEY_KP_Delete:
            code = WXK_DELETE;
            break;
        case GDK_KEY_BackSpace:
            code = WXK_BACK;
            break;
        case GDK_KEY_Up:
        case GDK_KEY_KP_Up:
            code = WXK_UP;
            break;
        case GDK_KEY_Down:
        case GDK_KEY_KP_Down:
            code = WXK_DOWN;
            break;
        case GDK_KEY_Left:
        case GDK_KEY_KP_Left:
            code = WXK_LEFT;
            break;
        case GDK_KEY_Right:
        case GDK_KEY_KP_Right:
            code = WXK_RIGHT;
            break;
        case GDK_KEY_Page_Up:
        case GDK_KEY_KP_Page_Up:
            code = WXK_PAGEUP;
            break;
        case GDK_KEY_Page_Down:
        case GDK_KEY_KP_Page_Down:
            code = WXK_PAGEDOWN;
            break;
        case GDK_KEY_Home:
            code = WXK_HOME;
            break;
        case GDK_KEY_End:
            code = WXK_END;
            break;
        case GDK_KEY_Escape:
            code = WXK_ESCAPE;
            break;
        case GDK_KEY_Tab:
        case GDK_KEY_ISO_Left_Tab:
            code = WXK_TAB;
            break;
        default:
            if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) {
                // Both sets of function keys are numbered in sequence, so F5 becomes WXK_F1 + 4.
                code = WXK_F1 + static_cast<int>(keyval - GDK_KEY_F1);
            } else if (keyval >= 0x20 && keyval < 0x7f) {
                code = static_cast<int>(keyval);
                // Letters are reported in upper case, as wx key codes are: 'a' (97) becomes 'A'
                // (65). Characters outside printable ASCII keep code 0, so gtk_key_press leaves
                // them to GTK.
                if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
            }
    }
    return {flags, code};
}

// --- Find -------------------------------------------------------------------

std::string lower_text(const std::string& text) {
    // Lowering goes through wxString because it works on characters; lowering the UTF-8 bytes one
    // by one would miss accented letters.
    return std::string(wxString::FromUTF8(text).Lower().utf8_str());
}

std::optional<int> find_row(const std::vector<std::string>& lines, const std::string& needle,
                            int start, int step, bool wrap) {
    const int n = static_cast<int>(lines.size());
    if (n == 0) return std::nullopt;
    auto matches = [&](int row) {
        // Only the line is lowered here, so a needle with capitals would never match. An empty
        // needle matches every line.
        return lower_text(lines[static_cast<std::size_t>(row)]).find(needle) != std::string::npos;
    };
    if (step > 0) {
        // With wrapping, each row gets one turn: 5 rows from 3 gives 3, 4, 0, 1, 2, and a start of
        // 5 begins at row 0. Without it only the rows from `start` on are counted, none if it lies
        // past the end.
        const int count = wrap ? n : std::max(0, n - start);
        for (int k = 0; k < count; ++k) {
            int row = wrap ? (start + k) % n : start + k;
            // A negative start gives row numbers below 0, which are skipped: without wrapping, -1
            // on 3 rows passes over -1 and then tries 0, 1 and 2.
            if (row < 0 || row >= n) continue;
            if (matches(row)) return row;
        }
        return std::nullopt;
    }
    // A start past the end begins at the last row; a negative one leaves nothing to search.
    for (int row = std::min(start, n - 1); row >= 0; --row)
        if (matches(row)) return row;
    return std::nullopt;
}

}  // namespace vantry
