// The end of an embedded viewer's session, shared by the host's connection (Close, the host
// gone, an object closed), the window (a shutdown record of the event channel) and the
// signals that end the viewer (SIGTERM, SIGINT).
#pragma once

#include <QCoreApplication>
#include <QMetaObject>

namespace tb::viewer {

// Ends the embedded viewer's event loop (queued, so a call made before the loop runs still
// ends it). Not quit(): that first asks every shown top-level window to close, and a window
// placed inside the host's window is no longer top-level, so its close is refused and the
// quit given up; the viewer would then outlive its session.
inline void end_embedded_session() {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

} // namespace tb::viewer
