#include "ui/qt/app_icon.h"

#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <map>

// The resource lives in a static library: without a reference its object would not be linked.
static void LoadIconResource() {
    Q_INIT_RESOURCE(app_icon);
}

namespace qx {
namespace {

// Reads each size's PNG the first time it is asked for: a window that never shows its icon
// (offscreen, or a compositor that takes it from the launcher entry) starts without decoding
// eight images and scanning the image-format plugins for them.
class LazyAppIconEngine : public QIconEngine {
  public:
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        const int chosen = SizeFor(size);
        QPixmap& loaded = m_loaded[chosen];
        if (loaded.isNull())
            loaded = QPixmap(AppIconResource(chosen), "PNG");
        QPixmap picture = loaded;
        if (picture.width() > size.width() || picture.height() > size.height())
            picture = picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // Other modes look as an icon of that picture would look in the style.
        return mode == QIcon::Normal ? picture : QIcon(picture).pixmap(picture.size(), mode, state);
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int chosen = SizeFor(size);
        return QSize(chosen, chosen).boundedTo(size);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (int s : kAppIconSizes)
            sizes.append(QSize(s, s));
        return sizes;
    }

    QIconEngine* clone() const override { return new LazyAppIconEngine(*this); }
    QString key() const override { return QStringLiteral("qx-app-icon"); }

  private:
    // The smallest size that covers the request, else the largest.
    static int SizeFor(const QSize& size) {
        const int wanted = std::max(size.width(), size.height());
        for (int s : kAppIconSizes) {
            if (s >= wanted)
                return s;
        }
        return kAppIconSizes[std::size(kAppIconSizes) - 1];
    }

    std::map<int, QPixmap> m_loaded;
};

}  // namespace

QString AppIconResource(int size) {
    return QStringLiteral(":/icons/qx-recovery-%1.png").arg(size);
}

QIcon AppIcon() {
    static const bool loaded = (LoadIconResource(), true);
    (void)loaded;
    return QIcon(new LazyAppIconEngine);
}

}  // namespace qx
