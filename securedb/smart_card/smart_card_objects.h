// Finding objects on a token and reading their attributes.
//
// An object search matches CKA_CLASS and, when the cert ID gives them,
// CKA_ID (the id bytes) and CKA_LABEL (the label bytes). An empty id or
// label in the cert ID matches any object.
#ifndef TULMORA_SECUREDB_SMART_CARD_SMART_CARD_OBJECTS_H
#define TULMORA_SECUREDB_SMART_CARD_SMART_CARD_OBJECTS_H

#include <cstddef>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "securedb/smart_card/smart_card_cert_id.h"

// Most objects a listing collects.
constexpr size_t kSmartCardMaxListedObjects = 64;

// Searches one object of the class (cert_id may be null: class only).
// Returns 1 and sets *object when one was found, else 0.
int Pkcs11FindObject(CK_FUNCTION_LIST* fn, CK_SESSION_HANDLE session, CK_OBJECT_CLASS cls,
                     const SmartCardCertId* cert_id, CK_OBJECT_HANDLE* object);

// Collects up to max handles of objects of the class (cert_id may be null)
// into objects, which is emptied first. Returns the count.
size_t Pkcs11FindObjects(CK_FUNCTION_LIST* fn, CK_SESSION_HANDLE session, CK_OBJECT_CLASS cls,
                         const SmartCardCertId* cert_id, std::vector<CK_OBJECT_HANDLE>& objects,
                         size_t max = kSmartCardMaxListedObjects);

// Reads an attribute of variable length (size query first) into value.
// Returns false when it cannot be read (value is then empty).
bool Pkcs11GetAttribute(CK_FUNCTION_LIST* fn, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                        CK_ATTRIBUTE_TYPE type, std::vector<unsigned char>& value);

// Reads a CK_BBOOL attribute; false when it cannot be read.
bool Pkcs11GetBool(CK_FUNCTION_LIST* fn, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                   CK_ATTRIBUTE_TYPE type, bool* value);

// Reads a CK_ULONG attribute (such as CKA_KEY_TYPE); false when it cannot be
// read.
bool Pkcs11GetUlong(CK_FUNCTION_LIST* fn, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                    CK_ATTRIBUTE_TYPE type, CK_ULONG* value);

#endif  // TULMORA_SECUREDB_SMART_CARD_SMART_CARD_OBJECTS_H
