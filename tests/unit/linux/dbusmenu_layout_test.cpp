// The tray menu as dbusmenu layout and properties, built without a bus.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "shell/linux/gtk_tray_dbusmenu.hpp"

namespace shell {
namespace {

MenuItem normal(std::string id, std::string text, bool enabled = true) {
  // Only id, text and enabled are set. Kind, checked and items keep MenuItem's defaults, and the
  // property cases for ids 1 and 7 show these defaults give a plain labelled item.
  MenuItem item;
  item.id = std::move(id);
  item.text = std::move(text);
  item.enabled = enabled;
  return item;
}

MenuItem check(std::string id, std::string text, bool checked) {
  // Check items go through normal() without its third argument, so every check item built here is
  // enabled.
  MenuItem item = normal(std::move(id), std::move(text));
  item.kind = MenuItem::Kind::Check;
  item.checked = checked;
  return item;
}

MenuItem separator() {
  // Id and text stay empty, which is why the expected id list in the first test has "" at position
  // 4.
  MenuItem item;
  item.kind = MenuItem::Kind::Separator;
  return item;
}

MenuItem submenu(std::string id, std::string text, std::vector<MenuItem> items) {
  // Children are moved in whole. The layout numbers them right after the submenu itself, ahead of
  // any later sibling.
  MenuItem item = normal(std::move(id), std::move(text));
  item.kind = MenuItem::Kind::Submenu;
  item.items = std::move(items);
  return item;
}

// open, [sub: first, ---, dark (checked), light], quit (disabled)
Menu sample() {
  // Numbered depth first this gives open=1, sub=2, first=3, separator=4, dark=5, light=6 and
  // quit=7. Every test below addresses items by these numbers.
  return Menu{
      {normal("open", "Open"),
       submenu("sub", "More",
               {normal("first", "First"), separator(), check("dark", "Dark", true), check("light", "Light", false)}),
       normal("quit", "Quit", false)}};
}

using Props = std::map<std::string, std::string>;

// a{sv} as name -> printed value.
Props props_of(GVariant* dict) {
  // Flattens an a{sv} dictionary into name -> g_variant_print text without type annotations.
  // Strings compare quoted ('Open'), booleans as true/false and the int32 toggle state as a bare 1
  // or 0. A repeated name would keep only its last value.
  Props out;
  GVariantIter iter;
  g_variant_iter_init(&iter, dict);
  const gchar* name = nullptr;
  GVariant* value = nullptr;
  // "&s" borrows the key, and g_variant_iter_loop releases the previous value on each turn.
  // Neither needs freeing here.
  while (g_variant_iter_loop(&iter, "{&sv}", &name, &value)) {
    g_autofree gchar* text = g_variant_print(value, FALSE);
    out[name] = text;
  }
  return out;
}

Props properties(const DbusMenuLayout& layout, gint32 id, const gchar* const* names = nullptr) {
  // ref_sink takes ownership of the possibly floating result so g_autoptr can release it once the
  // map is built.
  g_autoptr(GVariant) dict = g_variant_ref_sink(layout.properties(id, names));
  return props_of(dict);
}

struct Node {
  // -1 marks a node that node_of has not filled.
  gint32 id = -1;
  Props props;
  std::vector<Node> children;
};

Node node_of(GVariant* layout) {
  Node node;
  g_autoptr(GVariant) dict = nullptr;
  g_autoptr(GVariantIter) kids = nullptr;
  // "@a{sv}" keeps the properties as a GVariant and "av" yields a fresh iterator. Both are owned
  // by the g_autoptr locals and released on return.
  g_variant_get(layout, "(i@a{sv}av)", &node.id, &dict, &kids);
  node.props = props_of(dict);
  // Each child arrives wrapped in a variant and has the same (ia{sv}av) shape, so node_of recurses
  // on it directly.
  GVariant* child = nullptr;
  while (g_variant_iter_loop(kids, "v", &child)) node.children.push_back(node_of(child));
  return node;
}

Node tree(const DbusMenuLayout& layout, gint32 id, gint32 depth, const gchar* const* names = nullptr) {
  g_autoptr(GVariant) v = g_variant_ref_sink(layout.layout(id, depth, names));
  // Checks the layout has the dbusmenu layout shape node_of relies on. A mismatch is reported, but
  // decoding still goes ahead.
  EXPECT_TRUE(g_variant_is_of_type(v, G_VARIANT_TYPE("(ia{sv}av)")));
  return node_of(v);
}

std::vector<gint32> ids(const Node& node) {
  // Only direct children are listed; grandchildren must be reached through children[i].
  std::vector<gint32> out;
  for (const auto& child : node.children) out.push_back(child.id);
  return out;
}

TEST(DbusMenuLayout, ItemsAreNumberedDepthFirstUnderTheRootZero) {
  Menu menu = sample();
  DbusMenuLayout layout(menu);
  EXPECT_TRUE(layout.has_menu());
  // size() counts the root. So 7 items plus root 0 gives 8, and the valid item ids run 1..7.
  EXPECT_EQ(layout.size(), 8);  // the root and seven items
  const std::vector<std::string> expected = {"open", "sub", "first", "", "dark", "light", "quit"};
  for (gint32 id = 1; id <= 7; ++id) EXPECT_EQ(layout.item(id).id, expected[std::size_t(id - 1)]) << id;
  // The root is not an item. Anything below 1 or at size() and above is rejected.
  for (gint32 id : {0, -1, 8}) EXPECT_FALSE(layout.is_item(id)) << id;
  EXPECT_TRUE(layout.is_item(7));

  Node root = tree(layout, 0, -1);
  EXPECT_EQ(root.id, 0);
  // The root carries only children-display: no label, enabled or visible.
  EXPECT_EQ(root.props, (Props{{"children-display", "'submenu'"}}));
  EXPECT_EQ(ids(root), (std::vector<gint32>{1, 2, 7}));
  // root.children[1] is "sub" (id 2). Its four children take the next four numbers before quit
  // gets 7.
  EXPECT_EQ(ids(root.children[1]), (std::vector<gint32>{3, 4, 5, 6}));
  EXPECT_TRUE(root.children[0].children.empty());
}

TEST(DbusMenuLayout, EachKindCarriesItsProperties) {
  // Each menu kind maps to its own property set. A separator has only type and visible, and check
  // items add toggle-type plus toggle-state as 1 or 0.
  Menu menu = sample();
  DbusMenuLayout layout(menu);
  struct Case {
    gint32 id;
    Props props;
  };
  const Case cases[] = {
      {1, {{"label", "'Open'"}, {"enabled", "true"}, {"visible", "true"}}},
      {2, {{"label", "'More'"}, {"enabled", "true"}, {"visible", "true"}, {"children-display", "'submenu'"}}},
      {4, {{"type", "'separator'"}, {"visible", "true"}}},
      {5,
       {{"label", "'Dark'"},
        {"enabled", "true"},
        {"visible", "true"},
        {"toggle-type", "'checkmark'"},
        {"toggle-state", "1"}}},
      {6,
       {{"label", "'Light'"},
        {"enabled", "true"},
        {"visible", "true"},
        {"toggle-type", "'checkmark'"},
        {"toggle-state", "0"}}},
      {7, {{"label", "'Quit'"}, {"enabled", "false"}, {"visible", "true"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(properties(layout, c.id), c.props) << c.id;
  // The layout carries the same properties as the lookup.
  Node root = tree(layout, 0, -1);
  // cases[3] is id 5. Sub's third child is first(3), separator(4), dark(5), so the tree must agree
  // with the direct lookup.
  EXPECT_EQ(root.children[1].children[2].props, cases[3].props);
}

TEST(DbusMenuLayout, OnlyTheAskedPropertiesUnlessNoneAreNamed) {
  Menu menu = sample();
  DbusMenuLayout layout(menu);
  // Name lists are nullptr-terminated. An empty list (just the terminator) means the same as
  // passing nullptr: all properties.
  const gchar* label[] = {"label", nullptr};
  const gchar* toggles[] = {"toggle-state", "type", nullptr};
  const gchar* none[] = {nullptr};
  EXPECT_EQ(properties(layout, 5, label), (Props{{"label", "'Dark'"}}));
  EXPECT_EQ(properties(layout, 5, toggles), (Props{{"toggle-state", "1"}}));
  // A requested name the item does not have is simply left out. Asking the separator or the root
  // for "label" gives an empty map, not an error.
  EXPECT_EQ(properties(layout, 4, label), Props{});
  EXPECT_EQ(properties(layout, 0, label), Props{});
  // 5 is label, enabled, visible, toggle-type and toggle-state for the check item "dark".
  EXPECT_EQ(properties(layout, 5, none).size(), 5u);
  Node root = tree(layout, 0, -1, label);
  EXPECT_EQ(root.children[0].props, (Props{{"label", "'Open'"}}));
}

TEST(DbusMenuLayout, DepthLimitsTheChildrenAndAnyItemCanBeTheTop) {
  Menu menu = sample();
  DbusMenuLayout layout(menu);
  // A depth of 0 returns the top alone, 1 adds one level and -1 is unlimited. Any item id can be
  // the top, and then its own properties come along.
  EXPECT_TRUE(tree(layout, 0, 0).children.empty());
  Node one = tree(layout, 0, 1);
  EXPECT_EQ(ids(one), (std::vector<gint32>{1, 2, 7}));
  EXPECT_TRUE(one.children[1].children.empty());
  Node sub = tree(layout, 2, -1);
  EXPECT_EQ(sub.id, 2);
  EXPECT_EQ(ids(sub), (std::vector<gint32>{3, 4, 5, 6}));
  EXPECT_EQ(sub.props.at("label"), "'More'");
}

TEST(DbusMenuLayout, NoMenuIsAnEmptyRootAndANewMenuIsNumberedAfresh) {
  // With no menu the layout still holds the root, so size() is 1 and GetLayout returns a childless
  // root.
  DbusMenuLayout layout;
  EXPECT_FALSE(layout.has_menu());
  EXPECT_EQ(layout.size(), 1);
  EXPECT_FALSE(layout.is_item(1));
  Node root = tree(layout, 0, -1);
  EXPECT_TRUE(root.children.empty());
  EXPECT_EQ(root.props, (Props{{"children-display", "'submenu'"}}));

  layout.assign(sample());
  // assign replaces rather than appends, and numbering restarts at 1. After the 7-item sample, one
  // item leaves size() at 2.
  layout.assign(Menu{{normal("only", "Only")}});
  EXPECT_TRUE(layout.has_menu());
  EXPECT_EQ(layout.size(), 2);
  EXPECT_EQ(layout.item(1).id, "only");
  EXPECT_EQ(ids(tree(layout, 0, -1)), (std::vector<gint32>{1}));
  // has_menu() is true here even though size() falls back to 1, the same as the menu-less layout.
  layout.assign(Menu{});  // a menu without items is still a menu
  EXPECT_TRUE(layout.has_menu());
  EXPECT_EQ(layout.size(), 1);
}

}  // namespace
}  // namespace shell
