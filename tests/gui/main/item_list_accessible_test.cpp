// What a screen reader reads of an ItemList through ATK: a list named as the
// window names it whose children are the lines, one list item per row, with
// indexes that are the rows (GTK's hidden column header is not among them).
#include <atk/atk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/frame.h>

#include <string>
#include <vector>

#include "GUI/misc.h"

namespace vantry {
namespace {

class ItemListAccessible : public ::testing::Test {
  protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "lists");
        list = new ItemList(frame, "Contents", wxSize(400, 300));
        frame->Show();
        acc = gtk_widget_get_accessible(GTK_WIDGET(list->tree_view()));
        ASSERT_NE(acc, nullptr);
    }
    void TearDown() override { frame->Destroy(); }

    static std::vector<std::string> lines(int n, const std::string& stem = "line ") {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) out.push_back(stem + std::to_string(i));
        return out;
    }
    // The i-th child as a screen reader sees it: role, name, index in its parent.
    struct Child {
        AtkRole role = ATK_ROLE_INVALID;
        std::string name;
        int index = -1;
    };
    static Child child_of(AtkObject* obj) {
        Child c;
        if (!obj) return c;
        c.role = atk_object_get_role(obj);
        const char* name = atk_object_get_name(obj);
        c.name = name ? name : "";
        c.index = atk_object_get_index_in_parent(obj);
        g_object_unref(obj);
        return c;
    }
    Child child(int i) { return child_of(atk_object_ref_accessible_child(acc, i)); }

    wxFrame* frame = nullptr;
    ItemList* list = nullptr;
    AtkObject* acc = nullptr;
};

TEST_F(ItemListAccessible, AListWhoseItemsAreTheLinesInRowOrder) {
    list->Set(lines(3));
    EXPECT_STREQ(atk_object_get_name(acc), "Contents");
    EXPECT_EQ(atk_object_get_role(acc), ATK_ROLE_LIST);
    ASSERT_EQ(atk_object_get_n_accessible_children(acc), 3);
    for (int i = 0; i < 3; ++i) {
        Child c = child(i);
        EXPECT_EQ(c.role, ATK_ROLE_LIST_ITEM) << i;
        EXPECT_EQ(c.name, "line " + std::to_string(i));
        EXPECT_EQ(c.index, i);
    }
    EXPECT_EQ(child(3).role, ATK_ROLE_INVALID);
    EXPECT_EQ(child(-1).role, ATK_ROLE_INVALID);

    // The table interface GTK keeps agrees with those indexes. AT-SPI still
    // offers these index calls to screen readers, though ATK calls them old.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    AtkTable* table = ATK_TABLE(acc);
    EXPECT_EQ(atk_table_get_index_at(table, 2, 0), 2);
    EXPECT_EQ(atk_table_get_row_at_index(table, 2), 2);
    EXPECT_EQ(atk_table_get_column_at_index(table, 2), 0);
#pragma GCC diagnostic pop
    EXPECT_EQ(child_of(atk_table_ref_at(table, 1, 0)).index, 1);
}

TEST_F(ItemListAccessible, RolesAndIndexesSurviveEveryKindOfRefill) {
    // A few lines added at the top go in one by one; a large change rebuilds the
    // model, after which GTK sets its table role again.
    list->Set(lines(3));
    list->Set({"new 0", "line 0", "line 1", "line 2"});
    EXPECT_EQ(child(0).name, "new 0");
    EXPECT_EQ(child(1).index, 1);
    list->Set(lines(400, "post "));
    EXPECT_EQ(atk_object_get_role(acc), ATK_ROLE_LIST);
    EXPECT_EQ(atk_object_get_n_accessible_children(acc), 400);
    Child last = child(399);
    EXPECT_EQ(last.role, ATK_ROLE_LIST_ITEM);
    EXPECT_EQ(last.name, "post 399");
    EXPECT_EQ(last.index, 399);
    list->Set({});
    EXPECT_EQ(atk_object_get_n_accessible_children(acc), 0);
}

TEST_F(ItemListAccessible, SelectionSeenAndMadeThroughTheSameIndexes) {
    list->Set(lines(5));
    list->SetSelection(3);
    AtkSelection* sel = ATK_SELECTION(acc);
    EXPECT_EQ(atk_selection_get_selection_count(sel), 1);
    EXPECT_EQ(child_of(atk_selection_ref_selection(sel, 0)).index, 3);
    EXPECT_TRUE(atk_selection_is_child_selected(sel, 3));
    EXPECT_FALSE(atk_selection_is_child_selected(sel, 2));
    EXPECT_FALSE(atk_selection_is_child_selected(sel, 4));

    // A screen reader's "select this item" lands on that row.
    EXPECT_TRUE(atk_selection_add_selection(sel, 1));
    EXPECT_EQ(list->GetSelection(), 1);
    EXPECT_FALSE(atk_selection_add_selection(sel, -1));
}

}  // namespace
}  // namespace vantry
