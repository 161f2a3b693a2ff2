#pragma once

#include "AlertReader.h"
#include "AlertSource.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Hands each alert of a source to the alert windows it is addressed to,
// reading its payload once for all of them. The router is one listener of
// the source; the windows subscribe here, each with its window id, and are
// called in the order they subscribed, as if each were a listener of the
// source itself.
class TAlertRouter
{
public:
    using TReceiver = std::function<void(const TAlert &alert)>;

    // A router that is the source's next listener; that listener keeps it alive.
    static std::shared_ptr<TAlertRouter> Subscribe(TAlertSource &source);

    // The receiver gets every alert whose window id equals windowId at the
    // time the alert comes; windowId must outlive the subscription. Returns
    // the key for RemoveWindow.
    std::size_t AddWindow(const int &windowId, TReceiver receiver);
    // The window gets no more alerts.
    void RemoveWindow(std::size_t key);

    // One alert text as the source hands it over. An exception of ours from
    // one window's receiver does not keep the alert from the next window.
    void Deliver(const std::string &data);

private:
    void Route(const std::string &data, TAlert &alert);

    struct TRoute
    {
        const int *WindowId = nullptr; // none once removed
        TReceiver Receive;
    };
    std::vector<TRoute> FRoutes;
    TAlert FAlert;
    bool FDelivering = false;
};
