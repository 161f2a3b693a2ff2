#include "AlertRouter.h"
#include "AlertReader.h"
#include "Exceptions.h"
#include "MainConnectionUnit.h"
#include "StringStringHashtables.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

// The alerts of the stream: every window, ids no window has, texts with no
// payload, ids written in other ways.
const std::vector<std::string> Stream = {
    "CORVANE-main\r\nw_id=1&symbol=A\r\n",
    "CORVANE-main\r\nw_id=4&action=add&symbol=B&dist_from_bb=1\r\n",
    "CORVANE-main\r\nw_id=8&symbol=C\r\n",
    "CORVANE-main\r\nw_id=9&symbol=D\r\n",
    "CORVANE-main\r\nw_id=0&symbol=E\r\n",
    "CORVANE-main\r\nw_id=abc&symbol=F\r\n",
    "w_id=2&symbol=G",
    "CORVANE-main\r\nw_id=+2&symbol=H\r\n",
    "CORVANE-main\r\nw%5fid=3&symbol=I\r\n",
    "CORVANE-main\r\nw_id=7&w_id=5&symbol=J\r\n",
    "CORVANE-main\r\nw_id=06&symbol=K",
    "CORVANE-main\r\nsymbol=L\r\n",
    "CORVANE-main\r\nw_id=2&symbol=M\r\n",
    "CORVANE-main\r\nw_id=1&symbol=N\r\n",
};

// The window id a window that reads the alert itself finds in it.
int IdTheLongWay(const std::string &data)
{
    std::string first, rest, payload, ignored;
    SplitAt("\r\n", data, first, rest);
    SplitAt("\r\n", rest, payload, ignored);
    tHashTable table(0);
    ParsePayload(payload, table);
    return ParseWindowId(table.Get("w_id"));
}

// Windows as the router sees them: an id each, and a log of what each heard.
class AlertRouting : public ::testing::Test
{
protected:
    AlertRouting() { Connection.SetTimerEnabledForTesting(false); }

    void AddWindow(int id)
    {
        Ids.push_back(id);
        const std::size_t window = Ids.size() - 1;
        Router->AddWindow(Ids.back(), [this, window](const TAlert &alert) {
            Log.push_back(std::to_string(window) + ":" + std::string(alert.Fields.Symbol));
        });
    }

    void Send(const std::string &data) { Connection.AlertsResponse(true, data, {}); }

    TMainConnection Connection;
    std::shared_ptr<TAlertRouter> Router = TAlertRouter::Subscribe(Connection);
    std::deque<int> Ids; // a deque: the router keeps the address of each id
    std::vector<std::string> Log;
};

struct WindowLayout
{
    const char *Name;
    std::vector<int> Ids;
};

class RoutingLayouts : public AlertRouting, public ::testing::WithParamInterface<WindowLayout>
{
};

// What every window heard when each was a listener of its own and compared
// its id with the alert's: the same alerts, in the same order.
TEST_P(RoutingLayouts, EachWindowHearsWhatItHeardAsAListenerOfItsOwn)
{
    for (int id : GetParam().Ids)
        AddWindow(id);
    std::vector<std::string> expected;
    for (const std::string &data : Stream) {
        const int id = IdTheLongWay(data);
        for (std::size_t window = 0; window < Ids.size(); ++window) {
            if (Ids[window] == id) {
                TAlert alert;
                ReadAlert(data, alert);
                expected.push_back(std::to_string(window) + ":" + std::string(alert.Fields.Symbol));
            }
        }
        Send(data);
    }
    EXPECT_EQ(Log, expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, RoutingLayouts,
                         ::testing::Values(WindowLayout{"EightWindows", {1, 2, 3, 4, 5, 6, 7, 8}},
                                           WindowLayout{"TwoMainForms",
                                                        {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8}},
                                           WindowLayout{"OutOfOrder", {8, 2, 2, 1}},
                                           WindowLayout{"NotSetUpYet", {0, 0}}, WindowLayout{"None", {}}),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST_F(AlertRouting, WindowsKeepTheirPlaceAmongTheSourcesOtherListeners)
{
    // A listener of the source before the router and one after it.
    Connection.AddAlertListener([this](const std::string &) { Log.push_back("before"); });
    auto router = TAlertRouter::Subscribe(Connection);
    Connection.AddAlertListener([this](const std::string &) { Log.push_back("after"); });
    Ids.push_back(1);
    router->AddWindow(Ids.back(), [this](const TAlert &alert) {
        Log.push_back("window:" + std::string(alert.Fields.Symbol));
    });
    Send("x\r\nw_id=1&symbol=A\r\n");
    Send("x\r\nw_id=2&symbol=B\r\n");
    EXPECT_EQ(Log, (std::vector<std::string>{"before", "window:A", "after", "before", "after"}));
}

TEST_F(AlertRouting, TheIdCountsAsItIsWhenTheAlertComes)
{
    AddWindow(0);
    Send("x\r\nw_id=3&symbol=A\r\n");
    Ids[0] = 3; // set up after subscribing, as the main form does
    Send("x\r\nw_id=3&symbol=B\r\n");
    EXPECT_EQ(Log, (std::vector<std::string>{"0:B"}));
}

TEST_F(AlertRouting, ARemovedWindowHearsNothingAndTheOthersKeepTheirKeys)
{
    AddWindow(1);
    AddWindow(1);
    Ids.push_back(1);
    const std::size_t key = Router->AddWindow(Ids.back(), [this](const TAlert &) { Log.push_back("third"); });
    Router->RemoveWindow(1);
    Send("x\r\nw_id=1&symbol=A\r\n");
    Router->RemoveWindow(key);
    Send("x\r\nw_id=1&symbol=B\r\n");
    EXPECT_EQ(Log, (std::vector<std::string>{"0:A", "third", "0:B"}));
}

TEST_F(AlertRouting, AWindowThatThrowsDoesNotKeepTheAlertFromTheNext)
{
    Ids.push_back(2);
    Router->AddWindow(Ids.back(), [](const TAlert &) { throw Exception("window failed"); });
    AddWindow(2);
    Connection.AddAlertListener([this](const std::string &) { Log.push_back("listener"); });
    Send("x\r\nw_id=2&symbol=A\r\n");
    EXPECT_EQ(Log, (std::vector<std::string>{"1:A", "listener"}));
}

TEST_F(AlertRouting, ReadsEachAlertOnceForEveryWindow)
{
    // Every window is handed the one alert the router read.
    std::vector<const TAlert *> seen;
    for (int i = 0; i < 3; ++i) {
        Ids.push_back(5);
        Router->AddWindow(Ids.back(), [&seen](const TAlert &alert) { seen.push_back(&alert); });
    }
    Send("x\r\nw_id=5&symbol=A\r\n");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[1], seen[2]);
}

} // namespace
