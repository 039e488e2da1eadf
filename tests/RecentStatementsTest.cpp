/*
 * Checks a small store of pointers keyed by statement shape: shapes that differ in one part keep
 * separate entries, and a ninth shape pushes out the one unused for longest.
 */
#include <gtest/gtest.h>

#include "database/RecentStatements.h"

namespace quorvane {
namespace {

using Kind = StatementShape::Kind;

TEST(RecentStatementsTest, FindsExactlyTheShapeRemembered) {
  const std::string_view id[] = {"[CourseID]"};
  const std::string_view id_and_name[] = {"[CourseID]", "[Name]"};
  const std::string_view name_and_id[] = {"[Name]", "[CourseID]"};
  // Both conditions carry the value C1, so only the column name can tell their shapes apart.
  const Condition by_id[] = {{"[CourseID]", std::string_view("C1")}};
  const Condition by_name[] = {{"[Name]", std::string_view("C1")}};
  // Eight shapes are as many as the store keeps; a ninth here would push out the first and fail
  // its lookup below.
  const StatementShape shapes[] = {
      {Kind::kSelect, "[Course]", id, by_id},        {Kind::kSelect, "[Course]", {}, by_id},
      {Kind::kSelect, "[Course]", id, by_name},      {Kind::kSelect, "[Course]", id, {}},
      {Kind::kInsert, "[Course]", id, {}},           {Kind::kInsert, "[ModuleNames]", id, {}},
      {Kind::kInsert, "[Course]", id_and_name, {}},  {Kind::kInsert, "[Course]", name_and_id, {}},
  };
  // Every handle is zero, so the checks compare addresses, not values.
  int handles[std::size(shapes)] = {};
  RecentStatements<int> recent;
  for (std::size_t i = 0; i < std::size(shapes); ++i) recent.Remember(shapes[i], &handles[i]);
  for (std::size_t i = 0; i < std::size(shapes); ++i) EXPECT_EQ(recent.Find(shapes[i]), &handles[i]) << i;
}

TEST(RecentStatementsTest, TheLeastRecentlyUsedShapeMakesRoom) {
  std::vector<std::string> tables;
  for (int i = 0; i < 9; ++i) tables.push_back("[T" + std::to_string(i) + "]");
  int handles[9] = {};
  RecentStatements<int> recent;
  const auto shape = [&](int i) { return StatementShape{Kind::kInsert, tables[i], {}, {}}; };
  for (int i = 0; i < 8; ++i) recent.Remember(shape(i), &handles[i]);
  // This lookup counts as a use; without it T0 would be the one to go.
  EXPECT_EQ(recent.Find(shape(0)), &handles[0]);  // now T1 is the least recently used
  recent.Remember(shape(8), &handles[8]);
  EXPECT_EQ(recent.Find(shape(1)), nullptr);
  // T2, next in age after T1, is still found, so one new shape costs just one entry.
  for (int i : {0, 2, 7, 8}) EXPECT_EQ(recent.Find(shape(i)), &handles[i]) << i;
}

}  // namespace
}  // namespace quorvane
