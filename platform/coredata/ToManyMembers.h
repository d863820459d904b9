#pragma once

#include <QList>
#include <QSet>
#include <memory>
#include <utility>

namespace ns
{

class ManagedObject;

// The members of one to-many side of an object, in their order, each once. It reads as the
// QList it holds; beside a long list it keeps a set of the members, so that whether an
// object is a member is answered in the same time whatever the list's length: a note of
// tens of thousands of facets gains each one without a search of all the others.
class ToManyMembers
{
public:
    ToManyMembers() = default;
    ToManyMembers(const ToManyMembers &other)
        : m_list(other.m_list)
    {
    }
    ToManyMembers(ToManyMembers &&other) noexcept = default;
    ToManyMembers &operator=(const ToManyMembers &other)
    {
        if (this != &other)
            *this = other.m_list;
        return *this;
    }
    ToManyMembers &operator=(ToManyMembers &&other) noexcept = default;
    ToManyMembers &operator=(QList<ManagedObject *> list)
    {
        m_list = std::move(list);
        m_set.reset();
        return *this;
    }

    operator const QList<ManagedObject *> &() const { return m_list; }
    const QList<ManagedObject *> &list() const { return m_list; }
    QList<ManagedObject *>::const_iterator begin() const { return m_list.cbegin(); }
    QList<ManagedObject *>::const_iterator end() const { return m_list.cend(); }
    qsizetype size() const { return m_list.size(); }
    bool isEmpty() const { return m_list.isEmpty(); }
    ManagedObject *at(qsizetype index) const { return m_list.at(index); }

    bool contains(ManagedObject *object) const
    {
        if (m_list.size() < kSetFromSize)
            return m_list.contains(object);
        if (!m_set)
            m_set = std::make_unique<QSet<ManagedObject *>>(m_list.cbegin(), m_list.cend());
        return m_set->contains(object);
    }
    // -1 when it is no member. Looks from the end, where a member added last is.
    qsizetype indexOf(ManagedObject *object) const { return m_list.lastIndexOf(object); }

    void append(ManagedObject *object)
    {
        m_list.append(object);
        if (m_set)
            m_set->insert(object);
    }
    // At `index`, or at the end when it is out of range.
    void insert(qsizetype index, ManagedObject *object)
    {
        if (index < 0 || index >= m_list.size())
            m_list.append(object);
        else
            m_list.insert(index, object);
        if (m_set)
            m_set->insert(object);
    }
    // The index the object had; -1 when it was no member.
    qsizetype removeOne(ManagedObject *object)
    {
        if (!contains(object))
            return -1;
        const qsizetype index = indexOf(object);
        m_list.remove(index);
        if (m_set)
            m_set->remove(object);
        return index;
    }
    void removeAll(ManagedObject *object)
    {
        m_list.removeAll(object);
        if (m_set)
            m_set->remove(object);
    }
    template <typename Predicate> void removeIf(Predicate predicate)
    {
        if (m_list.removeIf(predicate) > 0)
            m_set.reset();
    }
    void clear()
    {
        m_list.clear();
        m_set.reset();
    }
    void reserve(qsizetype size) { m_list.reserve(size); }

private:
    // Below this many members a look through the list is quicker than a set would be.
    static constexpr qsizetype kSetFromSize = 32;

    QList<ManagedObject *> m_list;
    mutable std::unique_ptr<QSet<ManagedObject *>> m_set;
};

} // namespace ns
