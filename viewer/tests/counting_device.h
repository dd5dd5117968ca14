// A paint device for the tests that counts the rectangles painted on it, so that a test can
// say how much drawing a paint took without timing it.
#pragma once

#include <QPaintDevice>
#include <QPaintEngine>

namespace tb::viewer::test {

// A square device of `side` pixels that counts the rectangles (and paths) and the runs of
// text painted on it.
class CountingDevice : public QPaintDevice {
  public:
    explicit CountingDevice(int side) : side_(side) {}
    QPaintEngine *paintEngine() const override { return &engine_; }
    int rectangles() const { return engine_.rectangles; }
    int texts() const { return engine_.texts; }

  protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
        case PdmWidth:
        case PdmHeight: return side_;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
        default: return 0;
        }
    }

  private:
    struct Engine : QPaintEngine {
        int rectangles = 0;
        int texts = 0;
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &) override {}
        void drawRects(const QRect *, int count) override { rectangles += count; }
        void drawRects(const QRectF *, int count) override { rectangles += count; }
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
        void drawPath(const QPainterPath &) override { ++rectangles; }
        void drawTextItem(const QPointF &, const QTextItem &) override { ++texts; }
        Type type() const override { return QPaintEngine::User; }
    };
    int side_;
    mutable Engine engine_;
};

} // namespace tb::viewer::test
