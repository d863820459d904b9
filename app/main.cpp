#include "app/RZLaunchOptions.h"
#include "model/RZVideoPosterFrame.h"
#include "platform/media/MediaAsset.h"

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <cstdio>

int main(int argc, char **argv)
{
    // Qt's FFmpeg media backend reads every format we record or import without extra
    // system plug-ins; the GStreamer one needs packages a desktop may lack.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication application(argc, argv);
    RZSetVideoPosterFrameMaker(&av::videoPosterFrame);
    QCoreApplication::setOrganizationName(QStringLiteral("Tavlora"));
    QCoreApplication::setApplicationName(QStringLiteral("Tavlora"));

    RZLaunchOptions options;
    QString message;
    if (!RZLaunchOptions::parse(QCoreApplication::arguments(), &options, &message)) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        return message.startsWith(QLatin1String("Usage")) ? 0 : 2;
    }
    if (!QDir().mkpath(options.documentsDirectory)) {
        std::fprintf(stderr, "Cannot create the documents folder %s\n", qPrintable(options.documentsDirectory));
        return 1;
    }

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Tavlora"));
    window.resize(options.idiom == RZLaunchOptions::Idiom::Phone ? QSize(390, 844) : QSize(1180, 820));
    window.show();
    return application.exec();
}
