// CTreeObject: the base that gives channels and games their item in the server
// window's tree. The item is TVI_ROOT until the window adds the node.
#pragma once
#include <cstdint>

using HTREEITEM = uintptr_t;
inline constexpr HTREEITEM TVI_ROOT = 0xFFFF0000;

class CTreeObject {
public:
    CTreeObject() = default;
    virtual ~CTreeObject() = default;

    void SetTreeItem(HTREEITEM item) { m_hTreeItem = item; }
    HTREEITEM GetTreeItem() const { return m_hTreeItem; }

private:
    HTREEITEM m_hTreeItem = TVI_ROOT;
};
