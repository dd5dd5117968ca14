// A paint device for the tests that counts the rectangles painted on it, so that a test can
// say how much drawing a paint took without timing it.
#pragma once

#include <QPaintDevice>
#include <QPaintEngine>
#include <QTextItem>
#include <QTransform>

#include <vector>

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

namespace tb::viewer::test {

// A device that keeps every run of text painted on it: its characters, its font and where
// its baseline starts, in the device's pixels (the painter's transform applied). Its
// resolution is the one given, so that text measures on it as on the screen it stands for.
class TextRecordingDevice : public QPaintDevice {
  public:
    struct Run {
        QString text;
        QFont font;
        QPointF at;
    };
    TextRecordingDevice(int width, int height, int dpi) : width_(width), height_(height), dpi_(dpi) {}
    QPaintEngine *paintEngine() const override { return &engine_; }
    const std::vector<Run> &runs() const { return engine_.runs; }

  protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
        case PdmWidth: return width_;
        case PdmHeight: return height_;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return dpi_;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
        default: return 0;
        }
    }

  private:
    struct Engine : QPaintEngine {
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        std::vector<Run> runs;
        QTransform transform;
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &state) override {
            if (state.state() & QPaintEngine::DirtyTransform) transform = state.transform();
        }
        void drawRects(const QRect *, int) override {}
        void drawRects(const QRectF *, int) override {}
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
        void drawPath(const QPainterPath &) override {}
        void drawTextItem(const QPointF &p, const QTextItem &item) override {
            runs.push_back({item.text(), item.font(), transform.map(p)});
        }
        Type type() const override { return QPaintEngine::User; }
    };
    int width_, height_, dpi_;
    mutable Engine engine_;
};

} // namespace tb::viewer::test
