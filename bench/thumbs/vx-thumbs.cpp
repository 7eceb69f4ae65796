// Command-line driver of the thumbnail library, timed beside vipsthumbnail by
// bench/thumbs/compare-thumbs.sh:
//   vx-thumbs folder <dir> <size> <threads> <outdir>
//       thumbnails of every file of the folder that fit size x size, made by
//       <threads> loader threads as the thumbnail views make them (the
//       file's own picture, not only its EXIF thumbnail), each saved as a
//       JPEG of quality 75 into outdir; prints files and thumbnails per second
//   vx-thumbs first-screen <dir> <size> <threads> [width height]
//       opens the folder in the folder view (offscreen, width x height
//       pixels, default 1280 x 800) and prints the milliseconds until the
//       rows are listed, until every cell on screen shows a picture (an EXIF
//       thumbnail counts) and until every one shows the file's own picture
//   vx-thumbs camera-jpeg <in.jpg> <out.jpg>
//       a copy of the JPEG with an EXIF block that holds a 160-pixel
//       thumbnail in its second directory (IFD1), as cameras write them

#include "samples/ExifThumbnailJpeg.h"
#include "thumbs/CThumbItemFile.h"
#include "thumbs/FolderScan.h"
#include "thumbs/ui/CThumbFileCtrl.h"

#include "platform/Event.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

int Usage()
{
    std::fprintf(stderr,
        "usage: vx-thumbs folder <dir> <size> <threads> <outdir>\n"
        "       vx-thumbs first-screen <dir> <size> <threads> [width height]\n"
        "       vx-thumbs camera-jpeg <in.jpg> <out.jpg>\n");
    return 2;
}

int Folder(const std::string& strDir, int nSize, int nThreads, const std::string& strOut)
{
    const auto start = std::chrono::steady_clock::now();
    SFolderScan scan;
    scan.strFolder = strDir;
    std::vector<std::unique_ptr<CThumbItemFile>> items;
    if (ScanFolder(scan, nullptr, items) != 1) {
        std::fprintf(stderr, "cannot read %s\n", strDir.c_str());
        return 1;
    }
    std::atomic<size_t> nNext { 0 };
    std::atomic<int> nFailed { 0 };
    const uint64_t box = PackSize(static_cast<uint32_t>(nSize), static_cast<uint32_t>(nSize));
    auto worker = [&] {
        for (size_t i = nNext++; i < items.size(); i = nNext++) {
            CThumbItemFile& item = *items[i];
            if (item.IsFolder()) {
                continue;
            }
            int32_t n = item.LoadThumbnail(box, THUMB_SLOT_LIST, nullptr, false, nullptr);
            if (n == 1 && item.GetStage() == THUMB_STAGE_EXIF) {
                n = item.LoadThumbnail(box, THUMB_SLOT_LIST, nullptr, false, nullptr);
            }
            if (n != 1 || !item.m_pListBitmap) {
                ++nFailed;
                continue;
            }
            QImageWriter writer(QString::fromStdString(strOut + "/" + item.GetFileName() + ".jpg"), "jpg");
            writer.setQuality(75);
            if (!writer.write(*item.m_pListBitmap)) {
                ++nFailed;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < nThreads; ++i) {
        threads.emplace_back(worker);
    }
    for (auto& t : threads) {
        t.join();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu files, %d failed, %.3f s, %.1f thumbnails/s\n", items.size(), nFailed.load(), seconds,
        static_cast<double>(items.size()) / seconds);
    return nFailed.load() == 0 ? 0 : 1;
}

int FirstScreen(int argc, char** argv, const std::string& strDir, int nSize, int nThreads, int nWidth, int nHeight)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    CThumbFileCtrl ctrl;
    ctrl.resize(nWidth, nHeight);
    ctrl.SetThreadCount(nThreads);
    ctrl.SetThumbSize(nSize, true);
    ctrl.show();
    QElapsedTimer timer;
    timer.start();
    if (!ctrl.SetFolder(strDir)) {
        std::fprintf(stderr, "cannot show %s\n", strDir.c_str());
        return 1;
    }
    // Every row whose cell lies on screen shows a picture (bDecoded: the
    // file's own): the item has it and is no longer waiting on the finished
    // list for the window to redraw its cell.
    auto screenDone = [&ctrl](bool bDecoded) {
        if (ctrl.GetRowCount() == 0) {
            return false;
        }
        const std::vector<CThumbItem*> waiting = ctrl.GetLoadLists().FinishedSnapshot();
        int nVisible = 0;
        for (int nRow = 0; nRow < ctrl.GetRowCount(); ++nRow) {
            const QRect rect = ctrl.visualRect(ctrl.model()->index(nRow, 0));
            if (!rect.intersects(ctrl.viewport()->rect())) {
                continue;
            }
            ++nVisible;
            auto* pItem = dynamic_cast<CThumbItemFile*>(ctrl.GetItem(nRow));
            if (pItem == nullptr || pItem->IsFailed()
                || (!pItem->IsFolder()
                    && (!pItem->HasThumbnail() || (bDecoded && pItem->GetStage() != THUMB_STAGE_DECODED)))
                || std::find(waiting.begin(), waiting.end(), pItem) != waiting.end()) {
                return false;
            }
        }
        return nVisible > 0;
    };
    // Checked every 5 ms from the event loop, which sleeps in between as the
    // program's own does (a busy loop here would take a processor from the
    // loaders).
    qint64 nRows = -1;
    qint64 nAny = -1;
    qint64 ms = -1;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (nRows < 0 && ctrl.GetRowCount() > 0) {
            nRows = timer.elapsed();
        }
        if (nAny < 0 && screenDone(false)) {
            nAny = timer.elapsed();
        }
        if (nAny >= 0 && screenDone(true)) {
            ms = timer.elapsed();
            loop.quit();
        } else if (timer.elapsed() > 120000) {
            loop.quit();
        }
    });
    check.start(5);
    loop.exec();
    if (ms < 0) {
        std::fprintf(stderr, "no first screen after 120 s\n");
        return 1;
    }
    int nVisible = 0;
    for (int nRow = 0; nRow < ctrl.GetRowCount(); ++nRow) {
        nVisible += ctrl.visualRect(ctrl.model()->index(nRow, 0)).intersects(ctrl.viewport()->rect()) ? 1 : 0;
    }
    std::printf("%d rows (listed after %lld ms), %d on screen, first screen after %lld ms, decoded after %lld ms\n",
        ctrl.GetRowCount(), static_cast<long long>(nRows), nVisible, static_cast<long long>(nAny),
        static_cast<long long>(ms));
    return 0;
}

int CameraJpeg(const std::string& strIn, const std::string& strOut)
{
    QFile in(QString::fromStdString(strIn));
    if (!in.open(QIODevice::ReadOnly)) {
        return 1;
    }
    const QByteArray main = in.readAll();
    QImage image;
    if (!image.loadFromData(main, "JPG")) {
        return 1;
    }
    QByteArray thumb;
    {
        QBuffer buffer(&thumb);
        buffer.open(QIODevice::WriteOnly);
        image.scaled(160, 160, Qt::KeepAspectRatio, Qt::SmoothTransformation).save(&buffer, "JPG", 80);
    }
    const std::string out = JpegWithExifThumbnail(main.toStdString(), thumb.toStdString());
    if (out.empty()) {
        return 1;
    }
    QFile file(QString::fromStdString(strOut));
    return file.open(QIODevice::WriteOnly)
            && file.write(out.data(), static_cast<qint64>(out.size())) == static_cast<qint64>(out.size())
        ? 0
        : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "camera-jpeg") {
        QCoreApplication app(argc, argv);
        return CameraJpeg(argv[2], argv[3]);
    }
    if (argc < 5) {
        return Usage();
    }
    const std::string strCmd = argv[1];
    const int nSize = std::atoi(argv[3]);
    const int nThreads = std::atoi(argv[4]);
    if (nSize <= 0 || nThreads <= 0) {
        return Usage();
    }
    if (strCmd == "folder" && argc == 6) {
        QCoreApplication app(argc, argv);
        return Folder(argv[2], nSize, nThreads, argv[5]);
    }
    if (strCmd == "first-screen") {
        const int nWidth = argc > 6 ? std::atoi(argv[5]) : 1280;
        const int nHeight = argc > 6 ? std::atoi(argv[6]) : 800;
        return FirstScreen(argc, argv, argv[2], nSize, nThreads, nWidth, nHeight);
    }
    return Usage();
}
