#pragma once

// Intrusive doubly linked list. The node is embedded in the listed record
// and names its owner; a node is on at most one list at a time.

#include <cstdint>

struct aud_list;

typedef struct aud_list_node
{
    void* owner;
    struct aud_list* list;
    struct aud_list_node* next;
    struct aud_list_node* prev;
} aud_list_node_t;

typedef struct aud_list
{
    uint32_t count;
    aud_list_node_t* first;
    aud_list_node_t* last;
} aud_list_t;

// Both must be called on records that were not zero-filled.
void aud_list_init(aud_list_t* list);
void aud_list_node_init(aud_list_node_t* node, void* owner);

// Each first unlinks `node` from whatever list it is on.
void aud_list_push_front(aud_list_t* list, aud_list_node_t* node);
void aud_list_push_back(aud_list_t* list, aud_list_node_t* node);
// Puts `node` right after `node_on_list`; does nothing when that one is on
// no list or is `node` itself.
void aud_list_insert_after(aud_list_node_t* node_on_list, aud_list_node_t* node);
// Does nothing for a node that is on no list.
void aud_list_remove(aud_list_node_t* node);

// Unlinks and returns the first node, or null for an empty list.
aud_list_node_t* aud_list_pop_front(aud_list_t* list);
