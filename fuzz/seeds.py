#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into corpus/<target>/seed-*.

Run from the repository root: python3 fuzz/seeds.py. Inputs that fuzzing found
are kept beside the seeds under their own names (crash-*, found-*)."""
import base64, io, json, os, plistlib, struct, sys, zipfile, zlib

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
SEP = b"\n--8<--\n"

def put(target, name, data):
    folder = os.path.join(root, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())

def zip_of(entries, **kw):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name)
            info.external_attr = 0o100644 << 16
            info.create_system = 3
            z.writestr(info, data)
    return out.getvalue()

# update_archive: a full package, a diff package, one broken and one hostile archive.
full = zip_of([("main.jsbundle", "app();"), ("assets/cover.png", "png"), ("Zerlin/.zerlinrelease", "token")])
put("update_archive", "full.zip", full)
put("update_archive", "diff.zip", zip_of([("hotzerlin.json", '{"deletedFiles":["assets/a.png"]}'),
                                          ("main.jsbundle", "next();")]))
put("update_archive", "truncated.zip", full[: len(full) // 2])
put("update_archive", "dotdot.zip", zip_of([("../outside.txt", "x"), ("a/../../b", "y")]))
link = io.BytesIO()
with zipfile.ZipFile(link, "w") as z:
    info = zipfile.ZipInfo("link")
    info.create_system = 3
    info.external_attr = 0o120777 << 16
    z.writestr(info, "/etc/passwd")
put("update_archive", "symlink.zip", link.getvalue())

# diff_manifest: the manifest's text.
for name, text in [("one.json", '{"deletedFiles":["assets/cover.png"]}'),
                   ("deep.json", '{"deletedFiles":["assets/deep/icon.png","assets/deep"]}'),
                   ("escape.json", '{"deletedFiles":["../../Library/Preferences","/etc","assets/../../x"]}'),
                   ("wrong.json", '{"deletedFiles":"main.jsbundle"}'),
                   ("empty.json", '{}'), ("broken.json", '{"deletedFiles":[')]:
    put("diff_manifest", name, text)

# signature_token: kept signed tokens live beside the seeds (signed-*); these are the hostile forms.
def b64u(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()
claims = b64u(json.dumps({"contentHash": "c" * 64}).encode())
put("signature_token", "none.txt", b64u(b'{"alg":"none"}') + "." + claims + ".")
put("signature_token", "hs256.txt", b64u(b'{"alg":"HS256","typ":"JWT"}') + "." + claims + "." + b64u(b"x" * 32))
put("signature_token", "rs256-short.txt", b64u(b'{"alg":"RS256"}') + "." + claims + "." + b64u(b"\0" * 255))
put("signature_token", "two-parts.txt", b64u(b'{"alg":"RS256"}') + "." + claims)

# store_readers: status file, app.json and the standard suite, split by the separator.
h = "a" * 64
status = json.dumps({"currentPackage": h, "previousPackage": "b" * 64}).encode()
meta = json.dumps({"packageHash": h, "bundlePath": "main.jsbundle", "appVersion": "1.0"}).encode()
suite = json.dumps({"ZERLIN_PENDING_UPDATE": {"hash": h, "isLoading": True},
                    "ZERLIN_FAILED_UPDATES": [{"packageHash": "b" * 64}]}).encode()
put("store_readers", "installed", status + SEP + meta + SEP + suite)
put("store_readers", "outside", json.dumps({"currentPackage": h}).encode() + SEP +
    json.dumps({"packageHash": h, "bundlePath": "../../../../etc/passwd"}).encode() + SEP + b"{}")
put("store_readers", "shapes", b'{"currentPackage":5}' + SEP + b"[]" + SEP + b'{"ZERLIN_PENDING_UPDATE":"x"}')
put("store_readers", "deep-suite", status + SEP + meta + SEP + b'{"k":' + b"[" * 5000 + b"]" * 5000 + b"}")

# widget_record: the record's text.
item = {"id": "1", "url": "https://example.test/a.jpg", "name": "Night Drive", "deeplink": "quorvimusic://app/album/1",
        "isArtist": False, "description": "Album", "artistName": "Demo", "index": 0}
put("widget_record", "nine.json", json.dumps({"items": [dict(item, id=str(i)) for i in range(9)],
                                              "texts": {"widgetOpenApp": "Open Quorvi"}}))
put("widget_record", "japanese.json", json.dumps({"items": [dict(item, name="夜のドライブ")],
                                                  "texts": {"widgetOpenApp": "開く"}}, ensure_ascii=False))
put("widget_record", "index-huge.json", json.dumps({"items": [dict(item, index=1e19)], "texts": {"widgetOpenApp": ""}}))
put("widget_record", "wrong.json", '{"items":[{"id":1}],"texts":{}}')

# property_list: XML and binary lists, and the shapes that broke the reader.
info = {"CFBundleIdentifier": "com.quorvi.app", "CFBundleShortVersionString": "1.0", "CFBundleVersion": "7",
        "UIApplicationSceneManifest": {"UISceneConfigurations": {}}, "Numbers": [1, 2.5, True],
        "Data": b"\x00\x01"}
put("property_list", "info.xml", plistlib.dumps(info))
put("property_list", "info.bin", plistlib.dumps(info, fmt=plistlib.FMT_BINARY))
put("property_list", "nul-string.xml", b"<plist><string>a\0b</string></plist>")
put("property_list", "nul-key-utf16.bin", plistlib.dumps({"\u00e9\0b": "x"}, fmt=plistlib.FMT_BINARY))
put("property_list", "nul-value-utf16.bin", plistlib.dumps({"k": "\u00e9\0b"}, fmt=plistlib.FMT_BINARY))
put("property_list", "deep.xml", b"<plist>" + b"<array>" * 20000 + b"</array>" * 20000 + b"</plist>")

# url_routing: URLs of the product's scheme, universal links and broken text.
for i, url in enumerate(["quorvimusic://app/album/1?from=widget", "https://quorvi.page.link/abc",
                         "https://quorvi.app/track/%E2%99%AB", "fb123://authorize#token=x", "quorvimusic:",
                         "http://[::1]:80/a", "a%zz", "//host/path", ""]):
    put("url_routing", "url-%d" % i, url)

# ads_texts: a banner size, a banner request and the ads configuration; the
# long and deep ones just past each limit.
def nested(depth):
    return '{"customTargeting":' + "[" * (depth - 1) + "]" * (depth - 1) + "}"
for name, size, request, config in [
        ("plain", "300x250", '{"keywords":["jazz"],"requestNonPersonalizedAdsOnly":true}', '{"delay_app_measurement_init":true}'),
        ("names", "ADAPTIVE_BANNER", '{"networkExtras":{"npa":"0"}}', "{}"),
        ("long-size", "9" * 50000 + "x50", nested(256), nested(256)),
        ("past-the-limit", "1" * 1000 + "y7x90", nested(257), nested(257)),
        ("cut", "300X250", '{"publisherProvidedId": "ppid-0042', '{"a":[1,')]:
    put("ads_texts", name, "\n--8<--\n".join([size, request, config]))

# bridge_value: JSON values.
for name, text in [("object.json", '{"a":[1,2.5,"x",null,true],"b":{"c":{}}}'),
                   ("proto.json", '{"__proto__":{"a":1}}'), ("strings.json", '["\\u0000", "\\ud83c\\udfb5", ""]'),
                   ("numbers.json", "[9007199254740993, -0.0, 1e308, -1e-308]"),
                   ("deep.json", "[" * 10000 + "]" * 10000)]:
    put("bridge_value", name, text)
