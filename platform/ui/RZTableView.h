#pragma once

#include "platform/ui/TableView.h"

// The program's own table: the type screens make their tables of, so that a look shared by
// every list has one place to go.
class RZTableView : public ui::TableView
{
    Q_OBJECT

public:
    using ui::TableView::TableView;
};

// The tables of the library's browsing lists.
class RZLibraryTableView : public RZTableView
{
    Q_OBJECT

public:
    using RZTableView::RZTableView;
};
