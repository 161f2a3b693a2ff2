#pragma once

#include <functional>
#include <string>

// Receives the body of one alert reply exactly as the server sent it.
using TAlertCallback = std::function<void(const std::string &Data)>;

// Where the alert windows get their alerts from: the main connection in the
// program, anything that hands over alert texts in tests. The windows know
// nothing else of it.
class TAlertSource
{
public:
    // Calls the listener with every alert, after the listeners added before
    // it. There is no way to unregister.
    virtual void AddAlertListener(TAlertCallback callback) = 0;

protected:
    ~TAlertSource() = default;
};
