#include "PostedWakeUp.h"

#include "HandlerGuard.h"

#include <QCoreApplication>
#include <QEvent>

namespace {

QEvent::Type WakeUpEventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

} // namespace

TPostedWakeUp::TPostedWakeUp() = default;

void TPostedWakeUp::Post()
{
    QCoreApplication::postEvent(this, new QEvent(WakeUpEventType()));
}

bool TPostedWakeUp::event(QEvent *e)
{
    if (e->type() != WakeUpEventType())
        return QObject::event(e);
    // Called from a copy: the handler may destroy this object, and with it
    // OnDelivered; nothing here is touched afterwards.
    if (const std::function<void()> handler = OnDelivered)
        CallGuiHandler(handler);
    return true;
}
