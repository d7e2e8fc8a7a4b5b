#!/usr/bin/env python3
"""Turns a type-library description (see FORMAT.md beside this file) into C++.

    typelibgen.py [-I dir]... --out-dir DIR [--depfile FILE] DESCRIPTION

writes DIR/<stem>.h (interfaces, IID/CLSID/LIBID constants, type-information
declarations) and DIR/<stem>_typeinfo.cpp (the type-information tables and the
IDispatch invokers of the dual interfaces), where <stem> is the description's
file name without its extension.
"""

import argparse
import os
import re
import sys

GENERATOR = "platform/com/typelib/typelibgen.py"


class DescriptionError(Exception):
    pass


# ---------------------------------------------------------------------------
# Lexer

TOKEN_RE = re.compile(r"""
    (?P<ws>[ \t\r\n]+)
  | (?P<linecomment>//[^\n]*)
  | (?P<blockcomment>/\*.*?\*/)
  | (?P<string>"(?:[^"\\\n]|\\.)*")
  | (?P<number>0[xX][0-9A-Fa-f]+|[0-9]+(?:\.[0-9]+)?)
  | (?P<ident>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<punct>[\[\](){};,*:=.-])
""", re.VERBOSE | re.DOTALL)

UUID_RE = re.compile(r"uuid\s*\(([^)]*)\)")
GUID_RE = re.compile(r"^\s*\{?\s*([0-9A-Fa-f]{8})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-"
                     r"([0-9A-Fa-f]{4})-([0-9A-Fa-f]{12})\s*\}?\s*$")


class Token:
    def __init__(self, kind, text, line, col):
        self.kind, self.text, self.line, self.col = kind, text, line, col

    def __repr__(self):
        return f"{self.kind}:{self.text!r}"


def tokenize(path, text):
    tokens = []
    pos, line, linestart = 0, 1, 0
    while pos < len(text):
        # uuid(...) holds a GUID that is not made of ordinary tokens
        m = UUID_RE.match(text, pos)
        if m:
            tokens.append(Token("guid", m.group(1), line, pos - linestart + 1))
            pos = m.end()
            continue
        m = TOKEN_RE.match(text, pos)
        if not m:
            raise DescriptionError(f"{path}:{line}:{pos - linestart + 1}: error: unexpected character {text[pos]!r}")
        kind = m.lastgroup
        value = m.group(kind)
        if kind not in ("ws", "linecomment", "blockcomment"):
            tokens.append(Token(kind, value, line, pos - linestart + 1))
        nl = value.count("\n")
        if nl:
            line += nl
            linestart = pos + value.rfind("\n") + 1
        pos = m.end()
    tokens.append(Token("eof", "", line, pos - linestart + 1))
    return tokens


class Quoted(str):
    """An attribute value written as a string: kept exactly as spelled."""


def unquote(tok):
    s = tok.text[1:-1]
    out = []
    i = 0
    while i < len(s):
        c = s[i]
        if c == "\\" and i + 1 < len(s):
            n = s[i + 1]
            out.append({"n": "\n", "t": "\t", "\\": "\\", '"': '"'}.get(n, n))
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


# ---------------------------------------------------------------------------
# Model

VT = {
    "VT_EMPTY": 0, "VT_I2": 2, "VT_I4": 3, "VT_R4": 4, "VT_R8": 5, "VT_DATE": 7, "VT_BSTR": 8,
    "VT_DISPATCH": 9, "VT_ERROR": 10, "VT_BOOL": 11, "VT_VARIANT": 12, "VT_UNKNOWN": 13,
    "VT_I1": 16, "VT_UI1": 17, "VT_UI2": 18, "VT_UI4": 19, "VT_I8": 20, "VT_UI8": 21,
    "VT_INT": 22, "VT_UINT": 23, "VT_VOID": 24, "VT_USERDEFINED": 29, "VT_LPSTR": 30,
    "VT_LPWSTR": 31,
}

# description name -> (C++ type, VARTYPE name, automation-compatible)
BASE_TYPES = {
    "LONG": ("LONG", "VT_I4", True), "long": ("LONG", "VT_I4", True),
    "int": ("INT", "VT_INT", True), "INT": ("INT", "VT_INT", True),
    "ULONG": ("ULONG", "VT_UI4", True), "unsigned long": ("ULONG", "VT_UI4", True),
    "DWORD": ("DWORD", "VT_UI4", True),
    "UINT": ("UINT", "VT_UINT", True), "unsigned int": ("UINT", "VT_UINT", True),
    "SHORT": ("SHORT", "VT_I2", True), "short": ("SHORT", "VT_I2", True),
    "USHORT": ("USHORT", "VT_UI2", True), "unsigned short": ("USHORT", "VT_UI2", True),
    "WORD": ("WORD", "VT_UI2", True),
    "BYTE": ("BYTE", "VT_UI1", True), "unsigned char": ("BYTE", "VT_UI1", True), "UCHAR": ("BYTE", "VT_UI1", True),
    "CHAR": ("CHAR", "VT_I1", True), "char": ("CHAR", "VT_I1", True),
    "LONGLONG": ("LONGLONG", "VT_I8", True), "hyper": ("LONGLONG", "VT_I8", True),
    "__int64": ("LONGLONG", "VT_I8", True), "int64": ("LONGLONG", "VT_I8", True),
    "ULONGLONG": ("ULONGLONG", "VT_UI8", True), "unsigned hyper": ("ULONGLONG", "VT_UI8", True),
    "uint64": ("ULONGLONG", "VT_UI8", True), "DWORD64": ("ULONGLONG", "VT_UI8", True),
    "FLOAT": ("FLOAT", "VT_R4", True), "float": ("FLOAT", "VT_R4", True),
    "DOUBLE": ("DOUBLE", "VT_R8", True), "double": ("DOUBLE", "VT_R8", True),
    "DATE": ("DATE", "VT_DATE", True),
    "BSTR": ("BSTR", "VT_BSTR", True),
    "VARIANT_BOOL": ("VARIANT_BOOL", "VT_BOOL", True),
    "BOOL": ("BOOL", "VT_I4", True),
    "VARIANT": ("VARIANT", "VT_VARIANT", True),
    "SCODE": ("SCODE", "VT_ERROR", True), "HRESULT": ("HRESULT", "VT_ERROR", True),
    "OLE_COLOR": ("OLE_COLOR", "VT_UI4", True),
    "LCID": ("LCID", "VT_UI4", True), "DISPID": ("DISPID", "VT_I4", True),
    # GUIDs travel through IDispatch as their braced string form
    "GUID": ("GUID", "VT_USERDEFINED", True), "IID": ("IID", "VT_USERDEFINED", True),
    "CLSID": ("CLSID", "VT_USERDEFINED", True),
    "LPWSTR": ("LPWSTR", "VT_LPWSTR", False), "LPOLESTR": ("LPOLESTR", "VT_LPWSTR", False),
    "LPCWSTR": ("LPCWSTR", "VT_LPWSTR", False), "LPCOLESTR": ("LPCOLESTR", "VT_LPWSTR", False),
    "LPSTR": ("LPSTR", "VT_LPSTR", False), "LPCSTR": ("LPCSTR", "VT_LPSTR", False),
    "void": ("void", "VT_VOID", False),
}

# Records declared by the platform headers every generated header includes.
BUILTIN_RECORDS = ["FILETIME", "LARGE_INTEGER", "ULARGE_INTEGER", "RECT", "POINT", "SIZE", "SYSTEMTIME"]

THREADING = {"apartment": "Apartment", "both": "Both", "free": "Free", "neutral": "Neutral", "none": None}


def threading_model(value):
    """The ThreadingModel text: the usual spelling for a keyword, the description's own
    for a string (a server whose registry data spells it otherwise)."""
    key = str(value).lower()
    if THREADING[key] is None:
        return None
    return str(value) if isinstance(value, Quoted) else THREADING[key]


class Type:
    """A parameter type: a value kind plus pointer levels on top of the value."""

    def __init__(self, kind, name, cpp, vt, automation, iface=None, stars=0, const=False):
        self.kind = kind            # base, iface, safearray, record
        self.name = name            # as written (SAFEARRAY(FLOAT) keeps its element name)
        self.cpp = cpp              # C++ spelling of the value
        self.vt = vt                # VARTYPE name of the value
        self.automation = automation
        self.iface = iface          # Interface for interface types
        self.stars = stars          # pointer levels on the value
        self.const = const
        self.elem = None            # element base name of a SAFEARRAY

    def cpp_decl(self):
        base = ("const " if self.const else "") + self.cpp
        # interface and SAFEARRAY values are pointers already
        return base + "*" * self.stars


class Param:
    def __init__(self, name, ptype, attrs, loc):
        self.name, self.type, self.attrs, self.loc = name, ptype, attrs, loc

    @property
    def is_in(self):
        return "in" in self.attrs or not ("out" in self.attrs)

    @property
    def is_out(self):
        return "out" in self.attrs

    @property
    def is_retval(self):
        return "retval" in self.attrs


class Method:
    def __init__(self, name, attrs, params, returns, loc):
        self.name, self.attrs, self.params, self.returns, self.loc = name, attrs, params, returns, loc
        self.dispid = None
        self.slot = -1
        self.helpstring = attrs.get("helpstring")

    @property
    def invkind(self):
        if "propget" in self.attrs:
            return 2
        if "propput" in self.attrs:
            return 4
        if "propputref" in self.attrs:
            return 8
        return 1

    @property
    def cpp_name(self):
        return {1: "", 2: "get_", 4: "put_", 8: "putref_"}[self.invkind] + self.name


class Interface:
    def __init__(self, name, kind, attrs, base_name, methods, loc, library=None, external=False):
        self.name, self.kind, self.attrs, self.base_name = name, kind, attrs, base_name
        self.methods, self.loc, self.library, self.external = methods, loc, library, external
        self.base = None
        self.guid = attrs.get("uuid")

    def is_dispatch(self):
        """True when the interface reaches IDispatch (dual, or a dispinterface)."""
        i = self
        while i is not None:
            if i.name == "IDispatch" or i.kind == "dispinterface":
                return True
            i = i.base
        return False

    def depth(self):
        d, i = 0, self.base
        while i is not None:
            d, i = d + 1, i.base
        return d

    def all_methods(self):
        chain = []
        i = self
        while i is not None:
            chain.append(i)
            i = i.base
        out = []
        for itf in reversed(chain):
            out.extend(itf.methods)
        return out


class CoClass:
    def __init__(self, name, attrs, impls, loc):
        self.name, self.attrs, self.impls, self.loc = name, attrs, impls, loc
        self.guid = attrs.get("uuid")


class Library:
    def __init__(self, path):
        self.path = path
        self.stem = os.path.splitext(os.path.basename(path))[0]
        self.name = None
        self.attrs = {}
        self.interfaces = []
        self.coclasses = []
        self.imports = []        # Library objects
        self.cpp_includes = []
        self.externals = []      # external interfaces declared here
        self.records = []

    @property
    def ns(self):
        return f"{self.name}_typeinfo"


# ---------------------------------------------------------------------------
# Parser

class Parser:
    def __init__(self, path, include_dirs, loaded):
        self.path = path
        self.include_dirs = include_dirs
        self.loaded = loaded     # absolute path -> Library, shared across imports
        with open(path, encoding="utf-8") as f:
            self.toks = tokenize(path, f.read())
        self.i = 0
        self.lib = Library(path)
        self.known = {}          # name -> Interface (visible in this description)
        self.records = set(BUILTIN_RECORDS)
        for builtin in (Interface("IUnknown", "custom", {}, None, [], None, external=True),):
            self.known["IUnknown"] = builtin
        idisp = Interface("IDispatch", "custom", {}, "IUnknown", [], None, external=True)
        idisp.base = self.known["IUnknown"]
        self.known["IDispatch"] = idisp

    # -- token helpers
    def peek(self, k=0):
        return self.toks[self.i + k]

    def next(self):
        t = self.toks[self.i]
        self.i += 1
        return t

    def error(self, tok, msg):
        raise DescriptionError(f"{self.path}:{tok.line}:{tok.col}: error: {msg}")

    def expect(self, text=None, kind=None):
        t = self.next()
        if (text is not None and t.text != text) or (kind is not None and t.kind != kind):
            want = repr(text) if text is not None else kind
            self.error(t, f"expected {want}, found {t.text!r}" if t.kind != "eof" else f"expected {want} before end of file")
        return t

    def accept(self, text):
        if self.peek().text == text and self.peek().kind in ("punct", "ident"):
            return self.next()
        return None

    def ident(self):
        return self.expect(kind="ident")

    # -- attributes: [name, name(value), ...]
    def attributes(self, allowed):
        attrs = {}
        if not self.accept("["):
            return attrs
        while True:
            t = self.peek()
            if t.kind == "guid":
                self.next()
                m = GUID_RE.match(t.text)
                if not m:
                    self.error(t, f"malformed uuid {t.text.strip()!r}")
                if "uuid" not in allowed:
                    self.error(t, "uuid is not allowed here")
                attrs["uuid"] = ("-".join(m.groups()).upper(), t)
            else:
                name = self.ident()
                if name.text not in allowed:
                    self.error(name, f"unknown or misplaced attribute {name.text!r}")
                if name.text in attrs:
                    self.error(name, f"attribute {name.text!r} given twice")
                value = True
                if self.accept("("):
                    v = self.next()
                    if v.kind == "string":
                        value = Quoted(unquote(v))
                    elif v.kind in ("number", "ident"):
                        value = v.text
                    elif v.text == "-":
                        n = self.expect(kind="number")
                        value = "-" + n.text
                    else:
                        self.error(v, f"bad value for {name.text!r}")
                    self.expect(")")
                attrs[name.text] = value
            if self.accept("]"):
                return attrs
            self.expect(",")

    # -- top level
    def parse(self):
        while self.peek().kind != "eof":
            t = self.peek()
            if t.text == "import" and t.kind == "ident":
                self.next()
                self.do_import(self.expect(kind="string"))
                self.expect(";")
            elif t.text == "cpp_include" and t.kind == "ident":
                self.next()
                self.lib.cpp_includes.append(unquote(self.expect(kind="string")))
                self.expect(";")
            elif t.text == "external":
                self.external()
            else:
                attrs = self.attributes({"uuid", "version", "lcid", "helpstring", "helpfile", "helpcontext"})
                kw = self.ident()
                if kw.text != "library":
                    self.error(kw, f"expected 'library', 'import', 'cpp_include' or 'external', found {kw.text!r}")
                if self.lib.name is not None:
                    self.error(kw, "a description holds one library")
                self.library(attrs, kw)
        if self.lib.name is None:
            raise DescriptionError(f"{self.path}: error: no library declared")
        return self.lib

    def do_import(self, tok):
        rel = unquote(tok)
        candidates = [os.path.join(os.path.dirname(self.path), rel)] + [os.path.join(d, rel) for d in self.include_dirs]
        for c in candidates:
            if os.path.isfile(c):
                full = os.path.realpath(c)
                if full not in self.loaded:
                    self.loaded[full] = None   # guards against import cycles
                    p = Parser(full, self.include_dirs, self.loaded)
                    lib = p.parse()
                    resolve(lib, p)
                    self.loaded[full] = lib
                lib = self.loaded[full]
                if lib is None:
                    self.error(tok, f"import cycle through {rel!r}")
                self.lib.imports.append(lib)
                for itf in lib.interfaces:
                    self.known[itf.name] = itf
                for itf in lib.externals:
                    self.known.setdefault(itf.name, itf)
                self.records.update(lib.records)
                return
        self.error(tok, f"cannot find imported description {rel!r}")

    def external(self):
        self.next()
        kw = self.ident()
        if kw.text == "struct":
            name = self.ident()
            self.expect(";")
            self.records.add(name.text)
            self.lib.records.append(name.text)
            return
        if kw.text != "interface":
            self.error(kw, "expected 'interface' or 'struct' after 'external'")
        name = self.ident()
        base = "IUnknown"
        if self.accept(":"):
            base = self.ident().text
        self.expect(";")
        if name.text in ("IUnknown", "IDispatch"):
            return
        prev = self.known.get(name.text)
        if prev is not None and not prev.external:
            self.error(name, f"{name.text} is already declared by a description")
        itf = Interface(name.text, "custom", {}, base, [], name, library=None, external=True)
        if base not in self.known:
            self.error(name, f"unknown base interface {base!r}")
        itf.base = self.known[base]
        self.known[name.text] = itf
        self.lib.externals.append(itf)

    def library(self, attrs, kw):
        name = self.ident()
        self.lib.name = name.text
        self.lib.attrs = attrs
        self.lib.loc = name
        if "uuid" not in attrs:
            self.error(name, "library needs a uuid")
        self.expect("{")
        while not self.accept("}"):
            t = self.peek()
            if t.text == "external":
                self.external()
                continue
            if t.text == "import":
                self.error(t, "import belongs before the library")
            item_attrs = self.attributes({"uuid", "dual", "helpstring", "helpcontext", "hidden", "restricted",
                                          "oleautomation", "nonextensible", "progid", "version_independent_progid",
                                          "threading", "description", "noncreatable", "aggregatable", "local",
                                          "object"})
            kw = self.ident()
            if kw.text == "interface":
                self.interface(item_attrs)
            elif kw.text == "dispinterface":
                self.dispinterface(item_attrs)
            elif kw.text == "coclass":
                self.coclass(item_attrs)
            else:
                self.error(kw, f"expected 'interface', 'dispinterface' or 'coclass', found {kw.text!r}")
        self.accept(";")

    def check_attrs(self, attrs, allowed, tok, what):
        for a in attrs:
            if a not in allowed:
                self.error(tok, f"attribute {a!r} does not apply to {what}")

    def declare(self, name_tok, obj):
        prev = self.known.get(name_tok.text)
        if prev is not None and not prev.external or any(c.name == name_tok.text for c in self.lib.coclasses):
            self.error(name_tok, f"{name_tok.text} is declared twice")
        if prev is not None and prev.name in ("IUnknown", "IDispatch"):
            self.error(name_tok, f"{name_tok.text} is predefined")
        self.known[name_tok.text] = obj

    def interface(self, attrs):
        name = self.ident()
        self.check_attrs(attrs, {"uuid", "dual", "helpstring", "helpcontext", "hidden", "restricted", "oleautomation",
                                 "nonextensible", "local", "object"}, name, "an interface")
        if "uuid" not in attrs:
            self.error(name, f"interface {name.text} needs a uuid")
        self.expect(":")
        base = self.ident()
        itf = Interface(name.text, "interface", attrs, base.text, [], name, library=self.lib)
        itf.base_tok = base
        self.declare(name, itf)
        self.expect("{")
        while not self.accept("}"):
            itf.methods.append(self.method(itf))
        self.accept(";")
        self.lib.interfaces.append(itf)

    def dispinterface(self, attrs):
        name = self.ident()
        self.check_attrs(attrs, {"uuid", "helpstring", "helpcontext", "hidden", "restricted", "nonextensible"},
                         name, "a dispinterface")
        if "uuid" not in attrs:
            self.error(name, f"dispinterface {name.text} needs a uuid")
        itf = Interface(name.text, "dispinterface", attrs, "IDispatch", [], name, library=self.lib)
        self.declare(name, itf)
        self.expect("{")
        if self.accept("properties"):
            self.expect(":")
            if self.peek().text != "methods":
                self.error(self.peek(), "dispinterface properties are not supported; declare propget/propput methods")
        self.expect("methods")
        self.expect(":")
        while not self.accept("}"):
            itf.methods.append(self.method(itf))
        self.accept(";")
        self.lib.interfaces.append(itf)

    def method(self, itf):
        attrs = self.attributes({"id", "propget", "propput", "propputref", "helpstring", "helpcontext", "hidden",
                                 "restricted", "vararg", "local"})
        rt = self.ident()
        if rt.text not in ("HRESULT", "void"):
            self.error(rt, f"methods return HRESULT (or void in a dispinterface), not {rt.text!r}")
        if rt.text == "void" and itf.kind != "dispinterface":
            self.error(rt, "only dispinterface methods may return void")
        name = self.ident()
        self.expect("(")
        params = []
        if self.peek().text == "void" and self.peek(1).text == ")":
            self.next()
        if not self.accept(")"):
            while True:
                params.append(self.param())
                if self.accept(")"):
                    break
                self.expect(",")
        self.expect(";")
        m = Method(name.text, attrs, params, rt.text, name)
        if "id" in attrs:
            try:
                m.dispid = int(attrs["id"], 0)
            except ValueError:
                self.error(name, f"bad id {attrs['id']!r}")
            if not -0x80000000 <= m.dispid <= 0xFFFFFFFF:
                self.error(name, f"id {attrs['id']} is out of range")
            if m.dispid > 0x7FFFFFFF:
                m.dispid -= 0x100000000
        if sum(1 for k in ("propget", "propput", "propputref") if k in attrs) > 1:
            self.error(name, "a method is one of propget, propput or propputref")
        return m

    def param(self):
        attrs = self.attributes({"in", "out", "retval", "optional", "defaultvalue", "lcid", "size_is", "length_is"})
        start = self.peek()
        ptype = self.type_spec()
        name = self.ident()
        return Param(name.text, ptype, attrs, name)

    def type_spec(self):
        const = bool(self.accept("const"))
        t = self.ident()
        if t.text == "SAFEARRAY":
            self.expect("(")
            et = self.type_spec()
            self.expect(")")
            if et.kind == "base":
                if et.stars:
                    self.error(t, "SAFEARRAY elements are values, not pointers")
                if not et.automation or et.name in ("GUID", "IID", "CLSID", "void"):
                    self.error(t, f"SAFEARRAY of {et.name} is not supported")
                elem_vt = et.vt
            elif et.kind == "iface" and et.stars == 0:
                elem_vt = et.vt
            else:
                self.error(t, "SAFEARRAY elements must be automation values or interface pointers")
            ty = Type("safearray", f"SAFEARRAY({et.name})", "SAFEARRAY*", f"VT_ARRAY | {elem_vt}", True)
            ty.elem = et
        else:
            words = [t.text]
            if t.text == "unsigned" and self.peek().text in ("long", "int", "short", "char", "hyper"):
                words.append(self.next().text)
            elif t.text == "long" and self.peek().text == "long":
                self.next()
                words = ["LONGLONG"]
            name = " ".join(words)
            if name in BASE_TYPES:
                cpp, vt, auto = BASE_TYPES[name]
                ty = Type("base", name, cpp, vt, auto, const=const)
            elif name in self.known:
                itf = self.known[name]
                ty = Type("iface", name, "::" + name if not itf.external or name in ("IUnknown", "IDispatch") else name,
                          None, True, iface=itf)
            elif name in self.records:
                ty = Type("record", name, name, "VT_USERDEFINED", False, const=const)
            elif name == "unsigned":
                ty = Type("base", "unsigned int", "UINT", "VT_UINT", True)
            else:
                self.error(t, f"unknown type {name!r} (declare it with 'external interface' or 'external struct')")
        while self.accept("*"):
            ty.stars += 1
        if ty.kind == "iface":
            if ty.stars == 0:
                self.error(t, f"interface {ty.name} is passed by pointer")
            ty.stars -= 1   # the value is the interface pointer
            ty.cpp = ty.cpp + "*"
        if ty.kind == "base" and ty.name == "void" and ty.stars == 0:
            self.error(t, "void is not a parameter type")
        return ty

    def coclass(self, attrs):
        name = self.ident()
        self.check_attrs(attrs, {"uuid", "helpstring", "helpcontext", "progid", "version_independent_progid",
                                 "threading", "description", "noncreatable", "aggregatable", "hidden"},
                         name, "a coclass")
        if "uuid" not in attrs:
            self.error(name, f"coclass {name.text} needs a uuid")
        if "threading" in attrs and str(attrs["threading"]).lower() not in THREADING:
            self.error(name, f"threading is one of {', '.join(THREADING)}")
        if any(c.name == name.text for c in self.lib.coclasses) or name.text in self.known:
            self.error(name, f"{name.text} is declared twice")
        self.expect("{")
        impls = []
        while not self.accept("}"):
            iattrs = self.attributes({"default", "source", "restricted", "defaultvtable"})
            kw = self.ident()
            if kw.text not in ("interface", "dispinterface"):
                self.error(kw, "expected 'interface' or 'dispinterface'")
            iname = self.ident()
            self.expect(";")
            itf = self.known.get(iname.text)
            if itf is None:
                self.error(iname, f"unknown interface {iname.text!r}")
            if kw.text == "dispinterface" and itf.kind != "dispinterface":
                self.error(iname, f"{iname.text} is not a dispinterface")
            if any(i[0] is itf for i in impls):
                self.error(iname, f"{iname.text} is listed twice")
            impls.append((itf, iattrs, iname))
        self.accept(";")
        for source in (False, True):
            defaults = [i for i in impls if "default" in i[1] and ("source" in i[1]) == source]
            if len(defaults) > 1:
                self.error(defaults[1][2], "more than one default " + ("source " if source else "") + "interface")
        self.lib.coclasses.append(CoClass(name.text, attrs, impls, name))


def resolve(lib, parser):
    """Links bases, checks the rules of FORMAT.md and assigns DISPIDs and slots."""
    guids = {}

    def claim(guid, what, loc):
        g = guid[0]
        if g in guids:
            parser.error(guid[1], f"uuid {g} of {what} is already used by {guids[g]}")
        guids[g] = what

    claim(lib.attrs["uuid"], f"library {lib.name}", lib.loc)
    for itf in lib.interfaces:
        claim(itf.guid, itf.name, itf.loc)
        if itf.kind == "interface":
            base = parser.known.get(itf.base_name)
            if base is None:
                parser.error(itf.base_tok, f"unknown base interface {itf.base_name!r}")
            if base.kind == "dispinterface":
                parser.error(itf.base_tok, "an interface cannot derive from a dispinterface")
            if base.external and base.name not in ("IUnknown", "IDispatch"):
                parser.error(itf.base_tok, f"base {base.name} has no description; derive from IUnknown, IDispatch "
                                           "or an interface of a description")
            itf.base = base
            if "dual" in itf.attrs and not itf.is_dispatch():
                parser.error(itf.loc, f"dual interface {itf.name} must derive from IDispatch")
        else:
            itf.base = parser.known["IDispatch"]
    # bases first so slots and DISPID checks see the whole chain; bases may come from imports
    order = []
    seen = set()

    def visit(itf, stack):
        if itf.name in seen or itf.library is not lib:
            return
        if itf.name in stack:
            parser.error(itf.loc, f"interface {itf.name} derives from itself")
        if itf.base is not None:
            visit(itf.base, stack | {itf.name})
        seen.add(itf.name)
        order.append(itf)

    for itf in lib.interfaces:
        visit(itf, set())
    lib.ordered = order

    for itf in order:
        check_interface(itf, parser)
    for co in lib.coclasses:
        claim(co.guid, co.name, co.loc)


def own_slot_base(itf):
    """Slots used by everything below this interface's own methods."""
    n, b = 0, itf.base
    while b is not None:
        if b.name == "IUnknown":
            n += 3
        elif b.name == "IDispatch":
            n += 4
        else:
            n += len(b.methods)
        b = b.base
    return n


def check_interface(itf, parser):
    inherited = itf.base.all_methods() if itf.base is not None and not itf.base.external else []
    taken = {}
    for m in inherited:
        taken.setdefault(m.dispid, []).append(m)
    names = {m.name.lower(): m for m in inherited}
    slot = own_slot_base(itf) if itf.kind != "dispinterface" else None
    auto_index = 0
    level = itf.depth()
    for m in itf.methods:
        # parameters
        seen = set()
        for idx, p in enumerate(m.params):
            if p.name.lower() in seen:
                parser.error(p.loc, f"parameter {p.name} given twice")
            seen.add(p.name.lower())
            # a SAFEARRAY passed [in, out] by value is filled in place by the callee
            # so is a caller's character buffer
            in_place = p.type.kind == "safearray" or p.type.name in ("LPWSTR", "LPOLESTR", "LPSTR")
            if p.is_out and p.type.stars == 0 and not (in_place and not p.is_retval):
                parser.error(p.loc, f"[out] parameter {p.name} must be a pointer")
            if p.is_retval:
                if not p.is_out:
                    parser.error(p.loc, "retval needs out")
                if idx != len(m.params) - 1:
                    parser.error(p.loc, "the retval parameter comes last")
            if p.type.kind == "base" and p.type.name in ("VARIANT",) and p.type.stars == 0 and p.is_out:
                parser.error(p.loc, "an [out] VARIANT is passed by pointer")
        if m.invkind == 2 and not (m.params and m.params[-1].is_retval):
            parser.error(m.loc, f"property get {m.name} needs an [out, retval] parameter")
        if m.invkind in (4, 8) and not any(p.is_in for p in m.params):
            parser.error(m.loc, f"property put {m.name} needs an [in] parameter")
        # DISPIDs: a property's get and put share one; anything else is unique
        prop_pair = None
        if m.invkind != 1:
            prop_pair = names.get(m.name.lower())
            if prop_pair is not None and (prop_pair.invkind == 1 or prop_pair.invkind == m.invkind):
                parser.error(m.loc, f"{m.name} is declared twice")
        elif m.name.lower() in names:
            parser.error(m.loc, f"{m.name} is declared twice (names are matched without case)")
        if m.dispid is None:
            if prop_pair is not None:
                m.dispid = prop_pair.dispid
            else:
                m.dispid = 0x60000000 + (level << 16) + auto_index
                auto_index += 1
        for other in taken.get(m.dispid, []):
            if not (other.name.lower() == m.name.lower() and other.invkind != m.invkind
                    and 1 not in (other.invkind, m.invkind)):
                parser.error(m.loc, f"DISPID {m.dispid} of {m.name} is already used by {other.name}")
        taken.setdefault(m.dispid, []).append(m)
        names[m.name.lower()] = m
        if slot is not None:
            m.slot = slot
            slot += 1


# ---------------------------------------------------------------------------
# Output

def cstr(s):
    if s is None:
        return "nullptr"
    out = ['u"']
    for ch in s:
        o = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif 0x20 <= o < 0x7F:
            out.append(ch)
        elif o < 0x10000:
            out.append(f"\\u{o:04X}")
        else:
            out.append(f"\\U{o:08X}")
    out.append('"')
    return "".join(out)


def guid_init(g):
    a, b, c, d, e = g.split("-")
    bytes_ = [d[0:2], d[2:4]] + [e[i:i + 2] for i in range(0, 12, 2)]
    return "{0x%s, 0x%s, 0x%s, {%s}}" % (a, b, c, ", ".join("0x" + x for x in bytes_))


def iid_name(itf):
    return ("DIID_" if itf.kind == "dispinterface" else "IID_") + itf.name


def param_vt(t):
    if t.kind == "iface":
        return "VT_DISPATCH" if t.iface.is_dispatch() else "VT_UNKNOWN"
    return t.vt


def header_text(lib, rel_source):
    w = []
    w.append(f"// Generated by {GENERATOR} from {rel_source}; do not edit, change the description.")
    w.append("#pragma once")
    w.append("")
    w.append('#include "com/typelib_data.h"')
    for imp in lib.imports:
        w.append(f'#include "{imp.stem}.h"')
    for inc in lib.cpp_includes:
        w.append(f'#include "{inc}"')
    w.append("")
    if lib.interfaces:
        for itf in lib.interfaces:
            w.append(f"struct {itf.name};")
        w.append("")
    w.append(f"inline constexpr GUID LIBID_{lib.name} = {guid_init(lib.attrs['uuid'][0])};")
    for itf in lib.interfaces:
        w.append(f"inline constexpr IID {iid_name(itf)} = {guid_init(itf.guid[0])};")
        if itf.kind == "dispinterface":
            w.append(f"inline constexpr const IID& IID_{itf.name} = {iid_name(itf)};")
    for co in lib.coclasses:
        w.append(f"inline constexpr CLSID CLSID_{co.name} = {guid_init(co.guid[0])};")
    w.append("")
    for itf in lib.interfaces:
        w.append(f"HARMOLITH_DECLARE_IID({itf.name}, {iid_name(itf)})")
    w.append("")
    w.extend(dispid_lines(lib))
    for itf in lib.ordered:
        if itf.attrs.get("helpstring"):
            w.append(f"// {itf.attrs['helpstring']}")
        base = itf.base.name
        w.append(f"struct {itf.name} : public ::{base} {{")
        if itf.kind != "dispinterface":
            for m in itf.methods:
                args = ", ".join(f"{p.type.cpp_decl()} {p.name}" for p in m.params)
                w.append(f"    STDMETHOD({m.cpp_name})({args}) PURE;")
        w.append("};")
        w.append("")
    w.append(f"namespace {lib.ns} {{")
    w.append("extern const ::com::typelib::LibraryInfo library;")
    for itf in lib.interfaces:
        w.append(f"extern const ::com::typelib::InterfaceInfo {itf.name};")
    for co in lib.coclasses:
        w.append(f"extern const ::com::typelib::CoClassInfo {co.name};")
    w.append(f"}} // namespace {lib.ns}")
    w.append("")
    if lib.interfaces:
        w.append("namespace com::typelib {")
        for itf in lib.interfaces:
            w.append(f"template <>")
            w.append(f"inline constexpr const InterfaceInfo* kInfoOf<::{itf.name}> = &::{lib.ns}::{itf.name};")
        w.append("} // namespace com::typelib")
    return "\n".join(w) + "\n"


def dispid_lines(lib):
    """Named DISPIDs of every member reached through IDispatch, so code that raises an
    event or calls Invoke never spells a bare number: DISPID_<Interface>_<Member>."""
    w = []
    for itf in lib.interfaces:
        if itf.external or not itf.is_dispatch():
            continue
        seen = set()
        for m in itf.methods:
            if m.name in seen:
                continue  # a property's get and put share one DISPID
            seen.add(m.name)
            w.append(f"inline constexpr DISPID DISPID_{itf.name}_{m.name} = {m.dispid};")
    if w:
        w.append("")
    return w


def source_text(lib, rel_source):
    w = []
    w.append(f"// Generated by {GENERATOR} from {rel_source}; do not edit, change the description.")
    w.append(f'#include "{lib.stem}.h"')
    w.append('#include "com/dispatch.h"')
    w.append('#include "com/typeinfo.h"')
    w.append("")
    w.append(f"namespace {lib.ns} {{")
    w.append("namespace {")
    w.append("using namespace ::com::typelib;")
    for itf in lib.interfaces:
        for m in itf.methods:
            if not m.params:
                continue
            w.append(f"const ParamInfo kParams_{itf.name}_{m.cpp_name}[] = {{")
            for p in m.params:
                flags = []
                if p.is_in:
                    flags.append("PARAMFLAG_FIN")
                if p.is_out:
                    flags.append("PARAMFLAG_FOUT")
                if p.is_retval:
                    flags.append("PARAMFLAG_FRETVAL")
                if "optional" in p.attrs:
                    flags.append("PARAMFLAG_FOPT")
                iid = "nullptr"
                if p.type.kind == "iface":
                    if p.type.iface.external and p.type.iface.name not in ("IUnknown", "IDispatch"):
                        iid = f"&IID_{p.type.iface.name}"
                    else:
                        iid = f"&::{iid_name(p.type.iface)}" if p.type.iface.library else f"&::IID_{p.type.iface.name}"
                w.append(f"    {{{cstr(p.name)}, {param_vt(p.type)}, {p.type.stars}, {' | '.join(flags)}, {iid}, "
                         f"{cstr(p.type.name)}}},")
            w.append("};")
        if itf.methods:
            w.append(f"const MethodInfo kMethods_{itf.name}[] = {{")
            for m in itf.methods:
                params = f"kParams_{itf.name}_{m.cpp_name}" if m.params else "nullptr"
                w.append(f"    {{{cstr(m.name)}, {m.dispid}, {m.invkind}, {m.slot}, {len(m.params)}, {params}, "
                         f"{cstr(m.helpstring)}}},")
            w.append("};")
    w.append("} // namespace")
    w.append("")
    duals = [i for i in lib.interfaces if i.kind == "interface" and i.is_dispatch()]
    if duals:
        w.append("namespace {")
        for itf in duals:
            w.extend(invoker_text(itf))
        w.append("} // namespace")
        w.append("")
    kinds = {"interface": "InterfaceKind::Custom", "dispinterface": "InterfaceKind::DispInterface"}
    for itf in lib.interfaces:
        kind = kinds[itf.kind]
        if itf.kind == "interface" and itf.is_dispatch():
            kind = "InterfaceKind::Dual"
        base = "nullptr"
        if itf.base is not None and not itf.base.external:
            base = f"&::{itf.base.library.ns}::{itf.base.name}"
        methods = f"kMethods_{itf.name}" if itf.methods else "nullptr"
        invoke = f"Invoke_{itf.name}" if kind == "InterfaceKind::Dual" else "nullptr"
        w.append(f"const InterfaceInfo {itf.name} = {{{cstr(itf.name)}, &::{iid_name(itf)}, {kind}, {base}, "
                 f"{len(itf.methods)}, {methods}, {cstr(itf.attrs.get('helpstring'))}, &library, {invoke}}};")
    w.append("")
    for co in lib.coclasses:
        if co.impls:
            w.append(f"const ImplTypeInfo kImpls_{co.name}[] = {{")
            for itf, iattrs, _ in co.impls:
                flags = []
                if "default" in iattrs:
                    flags.append("IMPLTYPEFLAG_FDEFAULT")
                if "source" in iattrs:
                    flags.append("IMPLTYPEFLAG_FSOURCE")
                if "restricted" in iattrs:
                    flags.append("IMPLTYPEFLAG_FRESTRICTED")
                if "defaultvtable" in iattrs:
                    flags.append("IMPLTYPEFLAG_FDEFAULTVTABLE")
                if itf.external:
                    iid, info = f"&IID_{itf.name}", "nullptr"
                else:
                    iid, info = f"&::{iid_name(itf)}", f"&::{itf.library.ns}::{itf.name}"
                w.append(f"    {{{cstr(itf.name)}, {iid}, {info}, {' | '.join(flags) or '0'}}},")
            w.append("};")
        a = co.attrs
        threading = threading_model(a.get("threading", "none"))
        description = a.get("description", co.name + " Object")
        impls = f"kImpls_{co.name}" if co.impls else "nullptr"
        w.append(f"const CoClassInfo {co.name} = {{{cstr(co.name)}, &::CLSID_{co.name}, {cstr(a.get('progid'))}, "
                 f"{cstr(a.get('version_independent_progid'))}, {cstr(description)}, {cstr(a.get('helpstring'))}, "
                 f"{cstr(threading)}, {len(co.impls)}, {impls}, &library}};")
    w.append("")
    w.append("namespace {")
    if lib.interfaces:
        w.append("const InterfaceInfo* const kInterfaces[] = {" + ", ".join(f"&{i.name}" for i in lib.interfaces) + "};")
    if lib.coclasses:
        w.append("const CoClassInfo* const kCoClasses[] = {" + ", ".join(f"&{c.name}" for c in lib.coclasses) + "};")
    w.append("} // namespace")
    major, minor = 1, 0
    if "version" in lib.attrs:
        parts = str(lib.attrs["version"]).split(".")
        major, minor = int(parts[0]), int(parts[1]) if len(parts) > 1 else 0
    lcid = int(str(lib.attrs.get("lcid", "0")), 0)
    w.append(f"const LibraryInfo library = {{{cstr(lib.name)}, &::LIBID_{lib.name}, {major}, {minor}, {lcid:#06x}, "
             f"{cstr(lib.attrs.get('helpstring'))}, {len(lib.interfaces)}, "
             f"{'kInterfaces' if lib.interfaces else 'nullptr'}, {len(lib.coclasses)}, "
             f"{'kCoClasses' if lib.coclasses else 'nullptr'}}};")
    w.append("namespace {")
    w.append("const LibraryAnnouncement kAnnouncement(library);")
    w.append("} // namespace")
    w.append(f"}} // namespace {lib.ns}")
    return "\n".join(w) + "\n"


def dispatch_vt(t):
    """The VARTYPE a parameter's value travels as through IDispatch, or None."""
    if t.kind == "iface":
        return param_vt(t)
    if t.kind == "safearray":
        return t.vt
    if t.kind != "base" or not t.automation or t.const:
        return None
    if t.name in ("GUID", "IID", "CLSID"):
        return "::com::dispatch::kGuidType"
    return t.vt


def invoker_case(itf, index, m):
    """Lines of one method's case in the interface's invoker, or None if its
    parameters cannot travel through IDispatch."""
    body = [f"    case {index}: {{ // {m.cpp_name}",
            f"        ::com::dispatch::Call call(params, kMethods_{itf.name}[{index}], flags, result, excepInfo, argErr);",
            "        HRESULT hr = call.Begin();"]
    args = []
    retval = None
    for i, p in enumerate(m.params):
        t = p.type
        vt = dispatch_vt(t)
        if vt is None:
            return None
        if p.is_retval:
            if t.stars != 1:
                return None
            body.append(f"        {t.cpp} r{i}{{}};")
            args.append(f"&r{i}")
            retval = (vt, f"&r{i}")
        elif t.stars == 0:
            if t.kind == "base" and t.name == "VARIANT":
                body.append(f"        VARIANT a{i};")
                body.append(f"        VariantInit(&a{i});")
            else:
                body.append(f"        {t.cpp} a{i}{{}};")
            iid = ""
            if t.kind == "iface":
                iid = f", &{iid_expr(t.iface)}"
            body.append(f"        if (SUCCEEDED(hr))")
            body.append(f"            hr = call.In({i}, {vt}, &a{i}{iid});")
            args.append(f"a{i}")
        elif t.stars == 1:
            body.append(f"        {t.cpp}* a{i}{{}};")
            body.append(f"        if (SUCCEEDED(hr))")
            body.append(f"            hr = call.Ref({i}, {vt}, reinterpret_cast<void**>(&a{i}));")
            args.append(f"a{i}")
        else:
            return None
    body.append("        if (FAILED(hr))")
    body.append("            return hr;")
    invocation = f"self->{m.cpp_name}({', '.join(args)})"
    if retval:
        body.append(f"        return call.Return({invocation}, {retval[0]}, {retval[1]});")
    else:
        body.append(f"        return call.Return({invocation});")
    body.append("    }")
    return body


def iid_expr(itf):
    if itf.external and itf.name not in ("IUnknown", "IDispatch"):
        return f"IID_{itf.name}"
    if itf.library is None:
        return f"::IID_{itf.name}"
    return f"::{iid_name(itf)}"


def invoker_text(itf):
    w = [f"HRESULT Invoke_{itf.name}(void* instance, DISPID dispid, WORD flags, DISPPARAMS* params, VARIANT* result,",
         "                        EXCEPINFO* excepInfo, UINT* argErr)",
         "{",
         f"    auto* self = static_cast<::{itf.name}*>(instance);"]
    if itf.methods:
        w.append(f"    switch (::com::dispatch::SelectMethod({itf.name}, dispid, flags)) {{")
        for index, m in enumerate(itf.methods):
            case = invoker_case(itf, index, m)
            if case is None:
                w.append(f"    case {index}: // {m.cpp_name}: its parameters cannot travel through IDispatch")
                w.append("        return DISP_E_BADVARTYPE;")
            else:
                w.extend(case)
        w.append("    default:")
        w.append("        break;")
        w.append("    }")
    else:
        w.append("    (void)self;")
    if itf.base is not None and not itf.base.external:
        w.append(f"    return ::{itf.base.library.ns}::{itf.base.name}.invoke(static_cast<::{itf.base.name}*>(self), dispid, "
                 "flags, params, result, excepInfo, argErr);")
    else:
        w.append("    (void)dispid, (void)flags, (void)params, (void)result, (void)excepInfo, (void)argErr;")
        w.append("    return DISP_E_MEMBERNOTFOUND;")
    w.append("}")
    w.append("")
    return w


def event_sources(lib):
    """Interfaces that carry events: every dispinterface, and every custom interface
    a coclass lists as a source."""
    out = [i for i in lib.interfaces if i.kind == "dispinterface"]
    for co in lib.coclasses:
        for itf, attrs, _ in co.impls:
            if "source" in attrs and itf.kind == "interface" and not itf.external and itf.library is lib \
                    and itf not in out:
                out.append(itf)
    return out


def events_text(lib, rel_source):
    w = [f"// Generated by {GENERATOR} from {rel_source}; do not edit, change the description.",
         "// Event helpers: a class that raises the events of an interface derives from its",
         "// CProxy<Interface> and calls Fire_<Method>.",
         "#pragma once",
         "",
         f'#include "{lib.stem}.h"',
         '#include "com/atl/connpt.h"',
         ""]
    for itf in event_sources(lib):
        w.append("template <class T>")
        w.append(f"class CProxy{itf.name} : public IConnectionPointImpl<T, &::{iid_name(itf)}> {{")
        w.append("public:")
        methods = itf.all_methods() if itf.kind == "interface" else itf.methods
        for m in methods:
            params = ", ".join(f"{p.type.cpp_decl()} {p.name}" for p in m.params)
            if itf.kind == "dispinterface":
                vts = [dispatch_vt(p.type) for p in m.params]
                if any(v is None or v == "::com::dispatch::kGuidType" or p.type.stars > 1 for v, p in zip(vts, m.params)):
                    w.append(f"    // {m.name}: its parameters cannot travel through IDispatch")
                    continue
                w.append(f"    HRESULT Fire_{m.cpp_name}({params})")
                w.append("    {")
                n = len(m.params)
                if n:
                    w.append(f"        VARIANT args[{n}];")
                    for i, (p, vt) in enumerate(zip(m.params, vts)):
                        byref = "true" if p.type.stars else "false"
                        value = p.name if p.type.stars else f"&{p.name}"
                        w.append(f"        ::com::atl::EventArg(args[{n - 1 - i}], {vt}, {value}, {byref});")
                    w.append(f"        return ::com::atl::FireDispatchEvent(this->Snapshot(), DISPID_{itf.name}_{m.name}, args, {n});")
                else:
                    w.append(f"        return ::com::atl::FireDispatchEvent(this->Snapshot(), DISPID_{itf.name}_{m.name}, nullptr, "
                             "0);")
                w.append("    }")
            else:
                args = ", ".join(p.name for p in m.params)
                w.append(f"    HRESULT Fire_{m.cpp_name}({params})")
                w.append("    {")
                w.append("        HRESULT result = S_OK;")
                w.append("        for (const auto& sink : this->Snapshot()) {")
                w.append(f"            HRESULT hr = reinterpret_cast<::{itf.name}*>(sink.p)->{m.cpp_name}({args});")
                w.append("            if (FAILED(hr))")
                w.append("                result = hr;")
                w.append("        }")
                w.append("        return result;")
                w.append("    }")
        w.append("};")
        w.append("")
    return "\n".join(w) + "\n"


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    ap = argparse.ArgumentParser(description="Generate C++ from a type-library description.")
    ap.add_argument("description")
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("-I", dest="include_dirs", action="append", default=[])
    ap.add_argument("--depfile")
    ap.add_argument("--source-name", help="name of the description to print in generated files")
    args = ap.parse_args(argv)
    try:
        path = os.path.realpath(args.description)
        loaded = {path: None}
        p = Parser(path, args.include_dirs, loaded)
        lib = p.parse()
        resolve(lib, p)
        loaded[path] = lib
        if lib.stem != lib.name and not re.match(r"^[A-Za-z_][A-Za-z0-9_]*$", lib.stem):
            raise DescriptionError(f"{path}: error: the file name must be usable as a header name")
    except DescriptionError as e:
        print(e, file=sys.stderr)
        return 1
    except OSError as e:
        print(f"{args.description}: error: {e.strerror}", file=sys.stderr)
        return 1
    rel = args.source_name or os.path.basename(args.description)
    os.makedirs(args.out_dir, exist_ok=True)
    header = os.path.join(args.out_dir, lib.stem + ".h")
    write_if_changed(header, header_text(lib, rel))
    write_if_changed(os.path.join(args.out_dir, lib.stem + "_typeinfo.cpp"), source_text(lib, rel))
    write_if_changed(os.path.join(args.out_dir, lib.stem + "_events.h"), events_text(lib, rel))
    if args.depfile:
        deps = [path] + [k for k in loaded if k != path]
        with open(args.depfile, "w", encoding="utf-8") as f:
            f.write(header.replace(" ", "\\ ") + ": " + " ".join(d.replace(" ", "\\ ") for d in deps) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
