#pragma once

#include "futures/Future.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <typeindex>

namespace Calloway {

// One canvas's read view shared by every REST caller of it: it answers a plain read (one widget, a list of
// widgets) from the sync server's own tree of the canvas, holding no copy of it, or declines one whose answer
// it cannot give byte for byte as a caller's own model would, having sent nothing. The caller's right to
// read is checked before each use. Main thread only.
class CanvasView {
public:
    virtual ~CanvasView() = default;

    // Completes (on the main thread) once the server holds the canvas's tree, loading it first when needed;
    // false when there is none to read.
    virtual Futures::Future<bool> whenLoaded() = 0;
    // Each answers the request and returns true, or returns false having sent nothing.
    virtual bool answerList(int requestId, std::type_index elementType, const QVariantMap& parameters) = 0;
    virtual bool answerElement(int requestId, std::type_index elementType, const QString& elementId) = 0;
    // A change of one widget's values by a caller without a model of the canvas, who may edit it or not: made
    // on the server's tree and answered, or answered with its refusal, and true; false having sent and changed
    // nothing, when the caller's model is to make it.
    virtual bool answerChange(int /*requestId*/, std::type_index /*elementType*/, const QString& /*elementId*/,
                              const QVariantMap& /*body*/, bool /*mayEdit*/)
    {
        return false;
    }
    // A new widget, and a widget's deletion, by such a caller: as answerChange.
    virtual bool answerCreate(int /*requestId*/, std::type_index /*elementType*/, const QVariantMap& /*body*/,
                              bool /*mayEdit*/)
    {
        return false;
    }
    virtual bool answerDelete(int /*requestId*/, std::type_index /*elementType*/, const QString& /*elementId*/,
                              bool /*mayEdit*/)
    {
        return false;
    }
    // A stream of one widget opened by a caller without a model of the canvas: its first text sent and true,
    // the stream fed from then on until endStream, while mayRead says the caller may still read the canvas;
    // false having sent nothing, when the caller's model is to serve it. Each later message waits for
    // caughtUp, which completes once whatever model the caller holds of the canvas by then has taken in the
    // server's changes so far, so that the caller's model-served streams hear of a change first.
    virtual bool answerStream(int /*requestId*/, std::type_index /*elementType*/, const QString& /*elementId*/,
                              std::function<bool()> /*mayRead*/,
                              std::function<Futures::Future<Futures::Unit>()> /*caughtUp*/)
    {
        return false;
    }
    // A stream of a list of widgets opened by such a caller: its first list sent and true, fed as answerStream
    // feeds one widget's; false having sent nothing.
    virtual bool answerListStream(int /*requestId*/, std::type_index /*elementType*/,
                                  const QVariantMap& /*parameters*/, std::function<bool()> /*mayRead*/,
                                  std::function<Futures::Future<Futures::Unit>()> /*caughtUp*/)
    {
        return false;
    }
    // Stops feeding the stream, sending nothing; false when this view feeds no such stream (any more).
    virtual bool endStream(int /*requestId*/) { return false; }
    virtual bool feedsStream(int /*requestId*/) const { return false; }
    virtual bool hasStreams() const { return false; }
};

} // namespace Calloway
