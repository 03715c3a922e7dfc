// Fitting a template's rectangles to the toolkit's control sizes: rows grow to their tallest
// control and push the rows below (a label stays centred beside a field that grew), a wider control pushes its row's right side and its group
// box, a spin button stands beside its buddy, the window grows with its controls.
#include "platform/mfc/dialoglayout.h"

#include <gtest/gtest.h>

namespace {

using Item = DialogLayout::Item;

Item At(LONG l, LONG t, LONG r, LONG b, int needW = 0, int needH = 0)
{
    Item i;
    i.rect = {l, t, r, b};
    i.needWidth = needW;
    i.needHeight = needH;
    return i;
}

void ExpectRect(const RECT& r, LONG l, LONG t, LONG right, LONG b)
{
    EXPECT_EQ(r.left, l);
    EXPECT_EQ(r.top, t);
    EXPECT_EQ(r.right, right);
    EXPECT_EQ(r.bottom, b);
}

TEST(DialogLayout, ARowGrowsToItsTallestControlAndPushesTheRowsBelow)
{
    // A label and a field in one row, a button below, a group box around both rows.
    Item box = At(5, 5, 195, 100);
    box.container = box.stretches = true;
    std::vector<Item> items = {box, At(10, 12, 60, 24, 0, 12), At(70, 10, 150, 30, 0, 34),
                               At(10, 40, 90, 60, 0, 34)};
    SIZE client{200, 110};
    auto out = DialogLayout::Arrange(items, client, {10, 10});
    ExpectRect(out[1], 10, 19, 60, 31);   // the label stays centred beside the field
    ExpectRect(out[2], 70, 10, 150, 44);  // the field its height
    ExpectRect(out[3], 10, 54, 90, 88);   // the next row comes 14 lower and grows 14 more
    ExpectRect(out[0], 5, 5, 195, 128);   // the box spans both grown rows
    EXPECT_EQ(client.cx, 200);
    EXPECT_EQ(client.cy, 138);
}

TEST(DialogLayout, AWiderControlPushesItsRowAndBoxAndTheWindowsRightEdge)
{
    Item box = At(5, 5, 150, 50);
    box.container = box.stretches = true;
    std::vector<Item> items = {box, At(10, 10, 60, 20, 90), At(70, 10, 140, 20), At(70, 30, 140, 40),
                               At(160, 10, 190, 20)};
    SIZE client{200, 60};
    auto out = DialogLayout::Arrange(items, client, {8, 8});
    ExpectRect(out[1], 10, 10, 100, 20);
    ExpectRect(out[2], 110, 10, 180, 20);  // same row: pushed by 40
    ExpectRect(out[3], 70, 30, 140, 40);   // another row: stays
    ExpectRect(out[0], 5, 5, 190, 50);     // the box holds the pushed control
    ExpectRect(out[4], 200, 10, 230, 20);  // right of the box: pushed with it
    EXPECT_EQ(client.cx, 238);
}

TEST(DialogLayout, ASpinButtonStandsBesideItsBuddy)
{
    Item spin = At(100, 10, 140, 22, 30, 34);
    spin.spinOf = 1;
    std::vector<Item> items = {At(10, 10, 60, 22), At(60, 10, 80, 22, 26, 34), spin, At(90, 10, 130, 22)};
    SIZE client{150, 40};
    auto out = DialogLayout::Arrange(items, client, {5, 5});
    // The pair takes the buddy's place, widened to hold both; what follows moves right.
    ExpectRect(out[1], 60, 10, 86, 44);
    ExpectRect(out[2], 86, 10, 116, 44);
    EXPECT_EQ(out[3].left, 126);
}

}  // namespace
