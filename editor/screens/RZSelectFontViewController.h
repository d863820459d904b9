#pragma once

#include "editor/RZFontFaces.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

#include <QPointer>

class RZNoteFacet;

// The font families that have a plain face, each shown in it; under the chosen family five
// rows of text sizes. A tap sets the facet's family, and a size row its size.
class RZSelectFontViewController final : public ui::ViewController,
                                         private ui::TableViewDataSource,
                                         private ui::TableViewDelegate
{
    Q_OBJECT

public:
    static constexpr qsizetype kNotFound = -1;

    explicit RZSelectFontViewController(QObject *parent = nullptr);

    RZNoteFacet *noteFacet() const { return m_noteFacet; }
    void setNoteFacet(RZNoteFacet *facet) { m_noteFacet = facet; }
    // The installed fonts unless replaced; not owned.
    void setFontCatalog(const RZFontCatalog *catalog) { m_catalog = catalog; }

    const QStringList &fontFamilies() const { return m_families.families; }
    qsizetype selectedFontIndex() const { return m_selectedFontIndex; }
    bool variousSizesExposed() const { return m_variousSizesExposed; }
    ui::TableView *tableView();

    void chooseRow(qsizetype row);

protected:
    QWidget *loadView() override;
    void viewWillAppear(bool animated) override;

private:
    int numberOfRows(ui::TableView *table, int section) const override;
    ui::TableViewCell cellForRow(ui::TableView *table, const ns::IndexPath &indexPath) const override;
    void didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath) override;

    RZNoteFacet *m_noteFacet = nullptr;
    const RZFontCatalog *m_catalog = &RZSystemFontCatalog::shared();
    RZFontFaces::FamilyList m_families;
    qsizetype m_selectedFontIndex = kNotFound;
    bool m_variousSizesExposed = false;
    QPointer<ui::TableView> m_table;
};
