/* The security framework and form lint at work, through the API library's C functions:
 *
 *   1. registers an engine factory of the core's default class, named "Example", with the
 *      security manager;
 *   2. gets an engine from it by name, and one by the factories' vote on a request that
 *      names the engine;
 *   3. registers the core's SHA-256 with the engine, hashes "abc" with it through the
 *      engine and prints the hex digest;
 *   4. gives a signature a signing certificate and prints the value of the data path
 *      "SigningCert: Subject: CN";
 *   5. gives a signature a blob of garbage and prints its state (2: not valid);
 *   6. adds a lint rule on fields to the default lint set, checks a small form and prints
 *      each problem reported.
 *
 *   tb_security [form]      (default: examples/forms/lint.xfdl)
 *
 * Each result is one line "<step>: <value>", for a script to compare. */
#include <stdio.h>
#include <string.h>

#include "DefaultCertificate.h"
#include "DefaultSecurityEngine.h"
#include "DefaultSecurityEngineFactory.h"
#include "DefaultSignature.h"
#include "DictionaryManager.h"
#include "DistinguishedName.h"
#include "Hash.h"
#include "SecurityEngine.h"
#include "SecurityEngineFactory.h"
#include "SecurityManager.h"
#include "Signature.h"
#include "StringDictionary.h"
#include "XFDL.h"
#include "ZidadHandler.h"
#include "ZidadManager.h"
#include "formNodeP.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"

#ifndef TB_LINT_FORM
#define TB_LINT_FORM "examples/forms/lint.xfdl"
#endif

/* Class names and versions of the core's default security classes and of the lint handler. */
#define FACTORY_CLASS u"com.vexo.security.DefaultSecurityEngineFactory"
#define FACTORY_VERSION 0x01000300u
#define ENGINE_CLASS u"com.vexo.security.DefaultSecurityEngine"
#define ENGINE_VERSION 0x01010300u
/* The core's SHA-256 digest over OpenSSL. */
#define SHA256_CLASS u"com.Tamberly.security.DigestSHA256"
#define DIGEST_VERSION 0x01000300u
#define CERTIFICATE_CLASS u"com.vexo.security.DefaultCertificate"
#define SIGNATURE_CLASS u"com.vexo.security.DefaultSignature"
#define NAME_CLASS u"com.vexo.security.DistinguishedName"
/* The version asked of signatures and distinguished names, and of certificates. */
#define OBJECT_VERSION 0x01010300u
#define CERTIFICATE_VERSION 0x01000300u
#define HANDLER_CLASS u"com.vexo.zidad.ZidadHandler"
#define LINT_VERSION 0x01000300u
/* The lint handler's run method. */
#define HANDLER_RUN_ID 106261
/* Which distinguished name of a certificate: its subject. */
#define SUBJECT_NAME 0u
/* Attribute code of a name's common names (the values alone). */
#define COMMON_NAME 2u
/* Operational use of the vote: 0, general use (the request's "engine" names the engine). */
#define USE_GENERAL 0u
/* Tells what went wrong, from the calling thread's latest error record. */
static int failed(const char *what) {
    char *text = NULL;
    int32_t message = 0;
    ZERetrieveError(0, NULL, NULL, NULL, NULL, &message, &text);
    fprintf(stderr, "tb_security: %s (message %d %s)\n", what, (int)message, text ? text : "");
    cp_freeA(text);
    ZEClearError(0);
    return 1;
}

static void release(VQSObject o) {
    if (o) VQSObject_ReleaseRef(o);
}

/* The name of the factory that made an engine, printed under the label. */
static int print_maker(const char *label, VQSObject engine) {
    VQSObject maker = NULL;
    char *name = NULL;
    if (!engine) {
        printf("%s: <none>\n", label);
        return 1;
    }
    if (SecurityEngine_GetSecurityEngineFactory(engine, &maker) != 0 || SecurityEngineFactory_GetName(maker, &name) != 0) {
        release(maker);
        return failed("the engine's factory was not found");
    }
    printf("%s: %s\n", label, name ? name : "<none>");
    cp_freeA(name);
    release(maker);
    return 0;
}

/* A string dictionary holding one item (none when key is null). */
static VQSObject request_of(const TBWChar *key, const TBWChar *value) {
    VQSObject manager = NULL, d = NULL;
    if (DictionaryManager_GetSingleton(&manager) != 0) return NULL;
    if (DictionaryManager_CreateW(manager, u"application/x-stringdictionary", &d) != 0) d = NULL;
    release(manager);
    if (d && key && StringDictionary_SetStringItemW(d, key, value) != 0) {
        release(d);
        d = NULL;
    }
    return d;
}

/* Step 3: SHA-256 of "abc" through the engine's hash. The default engine starts with no
 * digests (an engine module registers its own), so the example registers the core's
 * SHA-256 under the name "sha256" first. */
static int show_digest(VQSObject engine) {
    static const char digits[] = "0123456789abcdef";
    VQSObject hash = NULL;
    uint8_t *digest = NULL;
    int32_t n = 0;
    if (DefaultSecurityEngine_RegisterHashAlgorithmW(engine, u"sha256", SHA256_CLASS, DIGEST_VERSION) != 0)
        return failed("sha256 was not registered");
    if (SecurityEngine_GetHashW(engine, u"sha256", &hash) != 0 || !hash) return failed("the engine has no sha256");
    int st = Hash_Hash(hash, (const uint8_t *)"abc", 3, &digest, &n);
    release(hash);
    if (st != 0) return failed("the hash failed");
    printf("sha256(abc): ");
    for (int32_t i = 0; i < n; ++i) printf("%c%c", digits[digest[i] >> 4], digits[digest[i] & 0xF]);
    printf("\n");
    zt_free(digest);
    return 0;
}

/* Step 4: a signature whose signing certificate's subject has two common names. */
static int show_signing_cert(void) {
    VQSObject certificate = VQSObject_AllocateObjectW(CERTIFICATE_CLASS, CERTIFICATE_VERSION, 0, 0);
    VQSObject signature = VQSObject_AllocateObjectW(SIGNATURE_CLASS, OBJECT_VERSION, 0, 0);
    VQSObject subject = VQSObject_AllocateObjectW(NAME_CLASS, OBJECT_VERSION, 0, 0);
    char *value = NULL;
    int result = 1;
    if (!certificate || !signature || !subject) {
        result = failed("the signature objects were not made");
    } else if (DistinguishedName_SetW(subject, COMMON_NAME, 0, u"Ada Lovelace") != 0 ||
               DistinguishedName_SetW(subject, COMMON_NAME, 1, u"Example Signer") != 0 ||
               DefaultCertificate_SetDistinguishedName(certificate, SUBJECT_NAME, subject) != 0 ||
               DefaultSignature_SetSigningCert(signature, certificate) != 0) {
        result = failed("the signing certificate was not set");
    } else if (Signature_GetDataByPath(signature, "SigningCert: Subject: CN", -1, NULL, &value) != 0) {
        result = failed("the data path was not read");
    } else {
        printf("SigningCert: Subject: CN: %s\n", value ? value : "<none>");
        result = 0;
    }
    cp_freeA(value);
    release(subject);
    release(signature);
    release(certificate);
    return result;
}

/* Step 5: the state of a signature that holds garbage. */
static int show_garbage_state(VQSObject manager) {
    VQSObject signature = VQSObject_AllocateObjectW(SIGNATURE_CLASS, OBJECT_VERSION, 0, 0);
    uint32_t state = 99;
    int result = 1;
    if (!signature) {
        result = failed("the signature was not made");
    } else if (DefaultSignature_SetBlob(signature, (const uint8_t *)"\xff\x00garbage", 9) != 0) {
        result = failed("the blob was not set");
    } else if (SecurityManager_GetSignatureState(manager, signature, &state) != 0) {
        result = failed("the signature's state was not read");
    } else {
        printf("garbage signature state: %u\n", (unsigned)state);
        result = 0;
    }
    release(signature);
    return result;
}

/* The lint rule: every field it is offered is a problem of severity 3 named by the
 * field's reference. */
static int16_t report_field(VQSObject self, VQSObject node, uint32_t level, VQSObject dictionary, uint32_t version,
                            VQSObject **errors, int32_t *count) {
    (void)self;
    (void)level;
    (void)dictionary;
    (void)version;
    VQSObject manager = NULL;
    char *reference = NULL;
    char description[512];
    if (ZidadManager_GetSingleton(&manager) != 0) return -1;
    ZFLGetReference(node, &reference);
    snprintf(description, sizeof description, "field %s is checked", reference ? reference : "?");
    cp_freeA(reference);
    int16_t st = ZidadManager_AddErrorToList(manager, description, node, 3, 0, 0, errors, count);
    release(manager);
    return st;
}

/* Each problem FLTCheckForm finds: one line with its reference, severity and description. */
static int32_t print_problem(int32_t value, const char *description, const char *reference, const char *display,
                             int32_t reserved, int32_t displayLength, int32_t severity) {
    (void)value;
    (void)display;
    (void)reserved;
    (void)displayLength;
    printf("lint problem: %s severity %d: %s\n", reference ? reference : "<none>", (int)severity,
           description ? description : "<none>");
    return 0;
}

/* Step 6: the rule added to the default set, the form checked. */
static int show_lint(const char *path) {
    VQSObject manager = NULL, handler = VQSObject_AllocateObjectW(HANDLER_CLASS, LINT_VERSION, 0, 0);
    int result = 1;
    if (!handler || ZidadManager_GetSingleton(&manager) != 0) {
        result = failed("the lint objects were not found");
    } else if (ZidadHandler_SetObjectProcW(handler, (VQSProc)&report_field, HANDLER_RUN_ID) != 0 ||
               ZidadManager_AddHandlerW(manager, handler, 0, 0, u"field", u"DefaultZidadSet") != 0) {
        result = failed("the lint rule was not added");
    } else {
        VQSObject form = ZFLReadForm(path, ZFL_READ_NO_COMPUTES);
        if (!form) {
            result = failed("the form was not read");
        } else {
            const int16_t st = FLTCheckForm(form, 0, &print_problem, 0);
            printf("lint check: %d\n", (int)st);
            result = st == 0 ? 0 : failed("the check failed");
            ZFLDestroy(form);
        }
    }
    release(handler);
    release(manager);
    return result;
}

int main(int argc, char **argv) {
    const char *form = argc > 1 ? argv[1] : TB_LINT_FORM;
    if (VQSInitialize("tb_security", "6.5.0", "6.5") != 0) {
        fprintf(stderr, "tb_security: the system did not start\n");
        return 1;
    }
    VQSObject manager = NULL, factory = NULL, byName = NULL, byVote = NULL, request = NULL;
    int result = 1;
    if (SecurityManager_GetSingleton(&manager) != 0 || !manager) {
        result = failed("no security manager");
    } else if (!(factory = VQSObject_AllocateObjectW(FACTORY_CLASS, FACTORY_VERSION, 0, 0))) {
        result = failed("the factory was not made");
    } else if (DefaultSecurityEngineFactory_SetNameW(factory, u"Example") != 0 ||
               DefaultSecurityEngineFactory_SetSecurityEngineClassW(factory, ENGINE_CLASS, ENGINE_VERSION) != 0 ||
               SecurityManager_RegisterSecurityEngineFactory(manager, factory) != 0) {
        result = failed("the factory was not registered");
    } else if (SecurityManager_GetSecurityEngineW(manager, u"Example", NULL, &byName) != 0) {
        result = failed("no engine by name");
    } else if (print_maker("engine by name", byName) != 0) {
    } else if (!(request = request_of(u"engine", u"Example")) ||
               SecurityManager_DetermineSecurityEngine(manager, request, USE_GENERAL, &byVote) != 0) {
        result = failed("no engine by vote");
    } else if (print_maker("engine by vote", byVote) != 0) {
    } else if (show_digest(byName) != 0 || show_signing_cert() != 0 || show_garbage_state(manager) != 0) {
    } else {
        result = show_lint(form);
    }
    if (factory && manager) SecurityManager_DeregisterSecurityEngineFactory(manager, factory);
    release(request);
    release(byVote);
    release(byName);
    release(factory);
    release(manager);
    return result;
}
