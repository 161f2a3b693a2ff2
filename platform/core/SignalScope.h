#pragma once

#include <QObject>
#include <QPointer>

// Counts the Qt signal handlers of a component on the stack, so that an event
// handler of ours that destroys the component does not delete its network
// objects under their own signal; and tells the handler whether the component
// still exists. The component keeps the depth and defers deletion while it is
// above zero.
class TSignalScope
{
public:
    TSignalScope(QObject *owner, int &depth) : FOwner(owner), FDepth(depth) { ++FDepth; }
    ~TSignalScope()
    {
        // A destroyed owner took its counter with it.
        if (FOwner)
            --FDepth;
    }
    TSignalScope(const TSignalScope &) = delete;
    TSignalScope &operator=(const TSignalScope &) = delete;

    bool Alive() const { return !FOwner.isNull(); }

private:
    QPointer<QObject> FOwner;
    int &FDepth;
};
