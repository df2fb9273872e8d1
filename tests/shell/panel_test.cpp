// The menu-bar panel, driven through the QML engine: what each state of the status model shows,
// which callbacks each control calls, the popover and in-window layouts.
#include "panelfixture.h"

#include "shell/paneltexts.h"

namespace mivo::test {
namespace {

using Phase = StatusModel::Phase;

TEST_F(PanelTest, Smoke)
{
    StatusModel m;
    fillSample(m, Phase::active);
    auto shown = panel(m);
    ASSERT_TRUE(shown->root());
    EXPECT_EQ(shown->root()->width(), 320);
}

} // namespace
} // namespace mivo::test
