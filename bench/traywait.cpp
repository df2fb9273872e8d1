// Waits, without polling, until the tray takes in a window: prints "ready" once it watches, then
// the time (nanoseconds since the epoch) at which a window was created anywhere below the tray
// window given as its argument, and exits. The start-up bench uses it to time the start to the
// tray icon without taking the processor from the programs it measures.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace {

void watch(xcb_connection_t* c, xcb_window_t window)
{
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
    const std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr), &std::free);
    if (!tree)
        return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
        watch(c, children[i]);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2)
        return 2;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 1;
    watch(c, xcb_window_t(std::strtoul(argv[1], nullptr, 0)));
    // Every request above has reached the server once this answers.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::puts("ready");
    std::fflush(stdout);
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        const bool created = (event->response_type & 0x7f) == XCB_CREATE_NOTIFY;
        std::free(event);
        if (created) {
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            std::printf("%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            return 0;
        }
    }
    return 1;
}
