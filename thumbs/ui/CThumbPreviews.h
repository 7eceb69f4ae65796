#pragma once
// The two larger views of a thumbnail item: the preview tooltip of a list
// (a picture 7/3 the size of the thumbnails beside the item's label and
// description) and the full-screen preview (one item as large as the work
// area allows, stepped through the list by keys). Both load their pictures
// on a thread of their own and only draw on the window thread.

#include "thumbs/CThumbItem.h"
#include "thumbs/ui/CPreviewLoader.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

class CColorProfile;
class CThumbCtrl;

class CThumbToolTipCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CThumbToolTipCtrl(CThumbCtrl* pOwner);
    ~CThumbToolTipCtrl() override;

    // Shows the tooltip for an item of the owner (not owned) near the global
    // point.
    void ShowFor(CThumbItem* pItem, const QString& strLabel, const QString& strDescription, const QPoint& globalPos);
    // Ends a running load (waiting for it to see its cancel event), hides
    // the tooltip and forgets the item. The list calls it before anything
    // that could delete items.
    void StopPreviewLoader();

    CThumbItem* GetItem() const { return m_pItem; }
    // The edge of the preview picture, and the icon area the tooltip keeps
    // for the item.
    int GetPreviewEdge() const { return m_nPreviewEdge; }
    QSize GetIconSize() const;
    uint32_t GetLoadCount() const { return m_loader.LoadCount(); }

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void showEvent(QShowEvent* pEvent) override;
    void hideEvent(QHideEvent* pEvent) override;
    // While shown: any other window that opens (a menu, a dialog, a file
    // dialog) and the owner's window losing its activation close the
    // tooltip, so it never floats over them.
    bool eventFilter(QObject* pObject, QEvent* pEvent) override;

private:
    void StartPreviewLoader();
    QSize LayoutSize() const;

    // A shown tooltip goes after this long.
    static constexpr int kAutoPopMs = 30000;

    CThumbCtrl* m_pOwner;
    QTimer* m_pAutoPop = nullptr;
    CThumbItem* m_pItem = nullptr;
    QString m_strLabel;
    QString m_strDescription;
    int m_nPreviewEdge = 0;
    // The profile the picture is converted to; read by the loader thread.
    std::atomic<const CColorProfile*> m_pProfile { nullptr };
    CPreviewLoader<CThumbItem> m_loader;
};

class CFullScreenPreview : public QWidget {
    Q_OBJECT
public:
    // The program's one preview window, or null.
    static CFullScreenPreview* Find();

    // Shows the item (a clone, owned from here on) in the program's preview
    // window, creating it over the owner's screen's work area when there is
    // none. The info flag is taken from the first item of a new window.
    static CFullScreenPreview* Show(std::unique_ptr<CThumbItem> pItem, int nInfoFlag, bool bQuality,
        const CColorProfile* pProfile, CThumbCtrl* pOwner);
    // The same for an owner that is not a thumbnail list: the preview's
    // keys for the previous, next, first and last item call navigate with
    // the code (PreviewNavigate) on the owner's thread while the owner
    // lives; the focus goes back to the owner when the preview closes.
    static CFullScreenPreview* Show(std::unique_ptr<CThumbItem> pItem, int nInfoFlag, bool bQuality,
        const CColorProfile* pProfile, QWidget* pOwner, std::function<void(int32_t)> navigate);

    ~CFullScreenPreview() override;

    // Replaces the shown item; a load of the previous one is cancelled,
    // never waited for.
    void SetItem(std::unique_ptr<CThumbItem> pItem, int nInfoFlag, bool bQuality);
    std::shared_ptr<CThumbItem> GetItem() const { return m_loader.GetItem(); }
    int GetInfoFlag() const { return m_nInfoFlag; }
    // The profile the shown picture is converted to (null: sRGB).
    const CColorProfile* GetProfile() const { return m_pProfile; }
    QRect GetWorkArea() const { return m_workArea; }
    uint32_t GetLoadCount() const { return m_loader.LoadCount(); }

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void closeEvent(QCloseEvent* pEvent) override;

private:
    CFullScreenPreview(const QRect& workArea, QWidget* pOwner);
    void Navigate(int32_t nCode);

    QPointer<QWidget> m_pOwner;
    std::function<void(int32_t)> m_navigate;
    QRect m_workArea;
    int m_nInfoFlag = 0;
    bool m_bHasShownItem = false;
    std::atomic<bool> m_bQuality { false };
    const CColorProfile* m_pProfile = nullptr;
    CPreviewLoader<CThumbItem> m_loader;
};
