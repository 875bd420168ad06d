/*
 * Keeps a count and both ends per list, and each node records the list it is on, so removal needs
 * only the node. Every insert first unlinks the node, so moving a node between lists keeps both
 * counts right.
 */
#include "weft/aud_list.h"

void aud_list_init(aud_list_t* list)
{
    if (list == nullptr)
        return;
    list->count = 0;
    list->first = nullptr;
    list->last = nullptr;
}

void aud_list_node_init(aud_list_node_t* node, void* owner)
{
    if (node == nullptr)
        return;
    node->owner = owner;
    node->list = nullptr;
    node->next = nullptr;
    node->prev = nullptr;
}

void aud_list_remove(aud_list_node_t* node)
{
    // The node's own list pointer avoids a search; the neighbours or the list's ends are patched,
    // and the reset node reads as on no list.
    if (node == nullptr || node->list == nullptr)
        return;
    aud_list_t* list = node->list;
    if (node->prev != nullptr)
        node->prev->next = node->next;
    else
        list->first = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    else
        list->last = node->prev;
    list->count--;
    node->list = nullptr;
    node->next = nullptr;
    node->prev = nullptr;
}

void aud_list_push_front(aud_list_t* list, aud_list_node_t* node)
{
    if (list == nullptr || node == nullptr)
        return;
    aud_list_remove(node);
    node->list = list;
    node->prev = nullptr;
    node->next = list->first;
    if (list->first != nullptr)
        list->first->prev = node;
    else
        list->last = node;
    list->first = node;
    list->count++;
}

void aud_list_push_back(aud_list_t* list, aud_list_node_t* node)
{
    if (list == nullptr || node == nullptr)
        return;
    aud_list_remove(node);
    node->list = list;
    node->next = nullptr;
    node->prev = list->last;
    if (list->last != nullptr)
        list->last->next = node;
    else
        list->first = node;
    list->last = node;
    list->count++;
}

void aud_list_insert_after(aud_list_node_t* node_on_list, aud_list_node_t* node)
{
    // When node is the anchor itself, unlinking it would also unlink the anchor.
    if (node_on_list == nullptr || node == nullptr || node_on_list == node || node_on_list->list == nullptr)
        return;
    // Unlinking happens before the anchor's next is read, so a node that already follows the
    // anchor is relinked in the same place.
    aud_list_remove(node);
    aud_list_t* list = node_on_list->list;
    node->list = list;
    node->prev = node_on_list;
    node->next = node_on_list->next;
    if (node_on_list->next != nullptr)
        node_on_list->next->prev = node;
    else
        list->last = node;
    node_on_list->next = node;
    list->count++;
}

aud_list_node_t* aud_list_pop_front(aud_list_t* list)
{
    if (list == nullptr || list->first == nullptr)
        return nullptr;
    aud_list_node_t* node = list->first;
    aud_list_remove(node);
    return node;
}
