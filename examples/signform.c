/* Signs a form with a certificate from the user's certificate store and verifies it:
 *
 *   tb_signform [form [out-dir]]
 *       (default: examples/forms/signform.xfdl and the current folder)
 *
 * Reads the form, asks for the identities the form's signature button may sign with and
 * takes the first one of the "CryptoAPI" engine (a certificate with its key in the user's
 * "MY" store, see the README), signs the button, and writes into out-dir:
 *
 *   signed.xfdl      the signed form
 *   signature.p7s    the signature (detached PKCS #7, DER)
 *   signed.bin       the bytes the signature covers
 *   changed.xfdl     the signed form with the value of PAGE1.DAYS changed
 *   stripped.xfdl    changed.xfdl without the signature item's data ("mimedata")
 *
 * then reads signed.xfdl, changed.xfdl and stripped.xfdl back and prints whether their
 * signatures are "valid" or "invalid", and what the stripped form's button shows as its
 * signer. `openssl cms -verify -binary -inform DER -in signature.p7s -content signed.bin
 * -CAfile root.pem` accepts the signature. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "DataPoolManager.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"
#include "example_support.h"

#ifndef TB_SIGN_FORM
#define TB_SIGN_FORM "examples/forms/signform.xfdl"
#endif

static const char *program = "tb_signform";

static char *join(const char *folder, const char *name) {
    size_t n = strlen(folder) + strlen(name) + 2;
    char *path = malloc(n);
    if (path) snprintf(path, n, "%s/%s", folder, name);
    return path;
}

static int write_bytes(const char *path, const void *bytes, size_t length) {
    FILE *f = fopen(path, "wb");
    if (!f) return -1;
    int ok = fwrite(bytes, 1, length, f) == length;
    return fclose(f) == 0 && ok ? 0 : -1;
}

static char *read_text(const char *path) {
    FILE *f = fopen(path, "rb");
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    char *text = n >= 0 ? malloc((size_t)n + 1) : NULL;
    if (text && fread(text, 1, (size_t)n, f) == (size_t)n) {
        text[n] = 0;
    } else {
        free(text);
        text = NULL;
    }
    fclose(f);
    return text;
}

/* "valid" or "invalid" for the signatures of the form in the file (0 is the one answer
 * that every signature holds), and the signer its button names. */
static int report_signatures(const char *label, const char *path) {
    VQSObject form = ZFLReadForm(path, 0);
    if (!form) {
        print_error_record(program, "the signed form was not read");
        return -1;
    }
    int16_t summary = -1;
    int result = 0;
    if (ZFLVerifyAllSignatures(form, 0, &summary) != 0) {
        print_error_record(program, "the signatures were not verified");
        result = -1;
    } else {
        printf("%s: %s\n", label, summary == 0 ? "valid" : "invalid");
        VQSObject button = ZFLDereference(form, "PAGE1.SIGNBUTTON", 0, ZFL_REFERENCE_ITEM);
        char *signer = NULL; /* kept by the node */
        if (button && ZFLGetLiteralByRef(button, "signer", 0, &signer) == 0)
            printf("%s, button's signer: %s\n", label, signer ? signer : "");
    }
    ZEClearError(0); /* the verification's findings, reported above */
    ZFLDestroy(form);
    return result;
}

/* The first identity of the "CryptoAPI" engine that the button may sign with. */
static char *cryptoapi_identity(VQSObject button) {
    char **names = NULL;
    int32_t count = 0;
    char *found = NULL;
    if (ZFLGetIdentityList(button, NULL, &names, &count) != 0) {
        print_error_record(program, "no identities");
        return NULL;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!found && strncmp(names[i], "CryptoAPI:", 10) == 0) found = cp_strdupA(names[i]);
        cp_freeA(names[i]);
    }
    zt_free(names);
    return found;
}

static int sign_and_write(VQSObject form, const char *out) {
    VQSObject button = ZFLDereference(form, "PAGE1.SIGNBUTTON", 0, ZFL_REFERENCE_ITEM);
    if (!button) {
        fprintf(stderr, "%s: the form has no button PAGE1.SIGNBUTTON\n", program);
        return -1;
    }
    char *signer = cryptoapi_identity(button);
    if (!signer) {
        fprintf(stderr, "%s: no certificate with a key in the user's MY store\n", program);
        return -1;
    }
    printf("signer: %s\n", signer);
    int16_t st = ZFLCreateSignature(form, button, signer);
    cp_freeA(signer);
    if (st != 0) {
        print_error_record(program, "the form was not signed");
        return -1;
    }
    VQSObject item = ZFLDereference(form, "PAGE1.SIGNATURE", 0, ZFL_REFERENCE_ITEM);
    uint8_t *blob = NULL;
    int32_t length = 0;
    char *signedForm = join(out, "signed.xfdl"), *blobFile = join(out, "signature.p7s"),
         *bytesFile = join(out, "signed.bin");
    int result = -1;
    /* The signature's bytes are the item's "mimedata" (held by the item: not freed here). */
    if (!item || ZFLGetBinMemLiteralByRef(item, "mimedata", 0, &blob, &length) != 0 || !blob) {
        print_error_record(program, "the signature has no bytes");
    } else if (write_bytes(blobFile, blob, (size_t)length) != 0) {
        fprintf(stderr, "%s: cannot write %s\n", program, blobFile);
    } else {
        VQSObject pool = DPOpenFile(bytesFile, "wb");
        char *written = NULL;
        if (!pool || ZFLWriteDocumentPool(form, pool, item, WRITE_FOR_SIGNATURE, NULL, &written) != 0) {
            print_error_record(program, "the signed bytes were not written");
        } else if (ZFLWriteForm(form, signedForm, NULL, 0) != 0) {
            print_error_record(program, "the signed form was not written");
        } else {
            result = 0;
        }
        cp_freeA(written);
        if (pool) DPClose(&pool);
    }
    free(signedForm);
    free(blobFile);
    free(bytesFile);
    return result;
}

/* Writes `text` to the file with the part from `at` (length n) replaced by `with`. */
static int write_replaced(const char *path, const char *text, const char *at, size_t n, const char *with) {
    FILE *f = fopen(path, "wb");
    if (!f) return -1;
    fwrite(text, 1, (size_t)(at - text), f);
    fputs(with, f);
    fputs(at + n, f);
    return fclose(f) == 0 ? 0 : -1;
}

/* The signed form with the days changed from 3 to 30 (changed.xfdl), and that form without
 * the signature's data (stripped.xfdl). */
static int write_changed(const char *out) {
    char *signedForm = join(out, "signed.xfdl"), *changedForm = join(out, "changed.xfdl"),
         *strippedForm = join(out, "stripped.xfdl");
    char *text = signedForm ? read_text(signedForm) : NULL, *changed = NULL;
    int result = -1;
    const char *from = "<value>3</value>";
    char *at = text ? strstr(text, from) : NULL;
    if (at && write_replaced(changedForm, text, at, strlen(from), "<value>30</value>") == 0)
        changed = read_text(changedForm);
    char *data = changed ? strstr(changed, "<mimedata") : NULL;
    char *end = data ? strstr(data, "</mimedata>") : NULL;
    if (end)
        result = write_replaced(strippedForm, changed, data, (size_t)(end - data) + strlen("</mimedata>"), "");
    if (result != 0) fprintf(stderr, "%s: the changed forms were not written\n", program);
    free(text);
    free(changed);
    free(signedForm);
    free(changedForm);
    free(strippedForm);
    return result;
}

int main(int argc, char **argv) {
    const char *input = argc > 1 ? argv[1] : TB_SIGN_FORM;
    const char *out = argc > 2 ? argv[2] : ".";
    setvbuf(stdout, NULL, _IOLBF, 0); /* each line as soon as it is printed */
    if (VQSInitialize(program, "6.5.0", "6.5") != 0) {
        fprintf(stderr, "%s: the system did not start\n", program);
        return 1;
    }
    int result = 1;
    VQSObject form = ZFLReadForm(input, 0);
    if (!form) {
        print_error_record(program, "the form was not read");
    } else {
        if (sign_and_write(form, out) == 0 && write_changed(out) == 0) {
            char *signedForm = join(out, "signed.xfdl"), *changedForm = join(out, "changed.xfdl"),
                 *strippedForm = join(out, "stripped.xfdl");
            if (report_signatures("signed form", signedForm) == 0 &&
                report_signatures("changed form", changedForm) == 0 &&
                report_signatures("stripped form", strippedForm) == 0)
                result = 0;
            free(signedForm);
            free(changedForm);
            free(strippedForm);
        }
        ZFLDestroy(form);
    }
    ShutdownVQS();
    return result;
}
