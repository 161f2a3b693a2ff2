#include "AlertRouter.h"

#include "Exceptions.h"

std::shared_ptr<TAlertRouter> TAlertRouter::Subscribe(TAlertSource &source)
{
    auto router = std::make_shared<TAlertRouter>();
    source.AddAlertListener([router](const std::string &data) { router->Deliver(data); });
    return router;
}

std::size_t TAlertRouter::AddWindow(const int &windowId, TReceiver receiver)
{
    FRoutes.push_back({&windowId, std::move(receiver)});
    return FRoutes.size() - 1;
}

void TAlertRouter::RemoveWindow(std::size_t key)
{
    // Kept in place, so the keys of the others stay valid.
    FRoutes.at(key) = TRoute();
}

void TAlertRouter::Deliver(const std::string &data)
{
    // The last alert is read over, so its texts keep the room they had. A
    // receiver that delivers another alert meanwhile gets one of its own, and
    // the windows still to come keep theirs.
    if (FDelivering) {
        TAlert own;
        Route(data, own);
        return;
    }
    FDelivering = true;
    struct TDone
    {
        bool &Delivering;
        ~TDone() { Delivering = false; }
    } done{FDelivering};
    Route(data, FAlert);
}

void TAlertRouter::Route(const std::string &data, TAlert &alert)
{
    ReadAlert(data, alert);
    // Receivers get the alert as const, so its id holds for the whole walk.
    const int id = alert.WindowId;
    // Only a receiver can add or remove windows: the list is looked up again
    // after each call.
    const TRoute *routes = FRoutes.data();
    std::size_t count = FRoutes.size();
    for (std::size_t i = 0; i < count; ++i) {
        const int *windowId = routes[i].WindowId;
        if (!windowId || *windowId != id)
            continue;
        try {
            routes[i].Receive(alert);
        } catch (const Exception &) {
            // As the source does for its listeners: the next window still hears it.
        }
        routes = FRoutes.data();
        count = FRoutes.size();
    }
}
