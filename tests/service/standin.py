#!/usr/bin/python3
"""Stand-in of the photo service's web API for tests and scripts/run.

It answers the client's requests the way the service does: XML replies rooted
in "Fotarin", changes confirmed by a root text that reads true, refusals with
a false root and an ErrorCode, the login cookie checked on every album
request, request bodies decoded as forms.  It shares no code with the client.

Usage: standin.py --port N --dir D [--seed demo] [--test-control]
                  [--ftp id=host:port:user:password:folder[:tls]]... [--builtin-ftp]
                  [--domain example.test] [--jabber-port 5222]
                  [--prosodyctl-config FILE]  (guests and test accounts are
                                               registered on that chat server)
"""

import argparse
import hashlib
import io
import itertools
import os
import random
import secrets
import socket
import sqlite3
import threading
import time
import traceback
import xml.etree.ElementTree as ET
from email.utils import parsedate_to_datetime

from flask import Flask, Response, request, send_file

MAX_BODY = 64 << 20
COOKIE = "FTSESSION"
VERSION = "09010801"

app = Flask(__name__)
app.config["MAX_CONTENT_LENGTH"] = MAX_BODY

STATE = {
    "dir": None,
    "db": None,
    "lock": threading.RLock(),
    "log_lock": threading.Lock(),
    "requests": [],
    "faults": [],
    "hosts": [],          # {"id", "host", "port", "user", "password", "folder", "tls"}
    "next_host": 0,
    "domain": "example.test",
    "port": 0,
    "test_control": False,
    # The offer check_update makes; down_url texts starting with "/" are
    # served by the stand-in itself (files under <dir>/update).
    "update": {"newest": False, "lastver": VERSION, "mustupdate": False, "whatsnew": "", "net_type": "0",
               "lines": []},
    "upload": {"upload_length": "300", "upload_large": False, "upload_original": False, "encrypt": None},
}

TRUE_WORDS = itertools.cycle(["1", "-1", "True", "true"])
FALSE_WORDS = itertools.cycle(["0", "False", "false"])
Y_WORDS = itertools.cycle(["Y", "y"])
N_WORDS = itertools.cycle(["N", "n"])
word_lock = threading.Lock()


def true_word():
    with word_lock:
        return next(TRUE_WORDS)


def false_word():
    with word_lock:
        return next(FALSE_WORDS)


def bool_word(v):
    return true_word() if v else false_word()


def show_word(v):
    with word_lock:
        return next(Y_WORDS) if v else next(N_WORDS)


def read_bool(text, default=False):
    t = (text or "").strip().lower()
    if t == "true":
        return True
    if t == "false":
        return False
    try:
        return int(t) != 0
    except ValueError:
        return default


# ---- database -------------------------------------------------------------------

SCHEMA = """
create table if not exists users (id text primary key, password text, nick text, level integer, level_name text,
  descr text, face_id integer, user_type text, validate text, bulletin text, email text, mobile text,
  gender text, age integer, homepage text, access text, login_error integer default 0, register_id text);
create table if not exists sessions (token text primary key, user_id text);
create table if not exists categories (id integer primary key, user_id text, title text, order_id integer);
create table if not exists albums (id integer primary key, user_id text, category_id integer, branch text,
  title text, description text, keywords text, auth_pass text, auth_method text, album_type text,
  is_downloadable text, show_flag integer, is_commentable integer, is_music_disabled integer,
  is_uploadable integer, paste_flag integer, cover_id integer, category_order_id integer, list_order integer,
  is_flashedit_assistance integer, auth_upload text,
  music_title text, music_url0 text, music_url1 text, music_url2 text, music_lrc text, music_libs_id integer);
create table if not exists items (id integer primary key, album_id integer, type text, title text,
  description text, suffix text, key text, order_id integer, path text, zps_id text, normal_type text,
  large_type text, large integer, size integer, width integer, height integer, exif_date text, state text,
  local_path text, sha_thumb text, sha_normal text, sha_large text, visits integer);
create table if not exists clubs (id integer primary key, title text, owner_id text, category_id text,
  description text, bulletin text, created text, modified text);
create table if not exists club_members (club_id integer, user_id text);
create table if not exists club_categories (id integer primary key, name text);
create table if not exists music_libs (id integer primary key, title text, author text, url0 text, url1 text,
  url2 text, lrc text);
create table if not exists logs (id integer primary key, kind text, query text, body text);
create table if not exists profiles (user_id text primary key, occupation text, country integer, state text,
  truename text, phone text, zip text, city text, address text, notify_option text, notify_interval integer);
create table if not exists wallets (user_id text primary key, balance text);
create table if not exists offers (sid text primary key, name text, price text, unit text, expire_days text,
  order_id integer);
create table if not exists purchases (id integer primary key, user_id text, sid text, transaction_number text,
  price text);
create table if not exists broadcasts (id integer primary key, title text, creator text, created text, content text);
"""


def db():
    return STATE["db"]


def q(sql, args=()):
    with STATE["lock"]:
        cur = db().execute(sql, args)
        rows = cur.fetchall()
        db().commit()
        return rows


def q1(sql, args=()):
    rows = q(sql, args)
    return rows[0] if rows else None


def insert(sql, args=()):
    with STATE["lock"]:
        cur = db().execute(sql, args)
        db().commit()
        return cur.lastrowid


# ---- replies --------------------------------------------------------------------

class Refusal(Exception):
    def __init__(self, code, text=""):
        super().__init__(text or code)
        self.code = code
        self.text = text


def xml_reply(root, status=200):
    body = ET.tostring(root, encoding="utf-8", xml_declaration=True)
    return Response(body, status=status, mimetype="text/xml")


def root_true(**children):
    r = ET.Element("Fotarin")
    r.text = true_word()
    for k, v in children.items():
        sub(r, k, v)
    return r


def refusal(code, text=""):
    r = ET.Element("Fotarin")
    r.text = false_word()
    sub(r, "ErrorCode", code)
    if text:
        sub(r, "Error", text)
    return xml_reply(r)


def sub(parent, name, text=None, **attrs):
    e = ET.SubElement(parent, name, {k: str(v) for k, v in attrs.items()})
    if text is not None:
        e.text = str(text)
    return e


def base_url():
    return "http://127.0.0.1:%d" % STATE["port"]


# ---- requests -------------------------------------------------------------------

def log_request():
    entry = {
        "method": request.method,
        "url": request.full_path if request.query_string else request.path,
        "body": request.get_data(cache=True, as_text=False),
        "xml": "",
        "content_type": request.headers.get("Content-Type", ""),
        "range": request.headers.get("Range", ""),
        "cookie": COOKIE in request.cookies,
    }
    with STATE["log_lock"]:
        STATE["requests"].append(entry)
    return entry


def entry_name():
    a = request.args
    return "%s.%s.%s" % (a.get("module", ""), a.get("submod", ""), a.get("method", ""))


def parse_body(entry, root_names=("Fotarin",)):
    """The form field xml= of the body as an element, checked for its root."""
    text = request.form.get("xml")
    if text is None:
        raise Refusal("badrequest", "the body has no xml field")
    entry["xml"] = text
    try:
        root = ET.fromstring(text.encode("utf-8"))
    except ET.ParseError as e:
        raise Refusal("badrequest", "the xml field does not parse: %s" % e)
    if root.tag not in root_names:
        raise Refusal("badrequest", "root %s, not %s" % (root.tag, " or ".join(root_names)))
    return root


def check_children(root, order, required=(), repeated=()):
    """Children named in order (each at most once; repeated ones, such as the
    items, may stand anywhere) and every required one present."""
    last = -1
    seen = set()
    for child in root:
        if child.tag in repeated:
            continue
        if child.tag not in order:
            raise Refusal("badrequest", "unexpected element %s" % child.tag)
        i = order.index(child.tag)
        if i < last or child.tag in seen:
            raise Refusal("badrequest", "element %s out of order" % child.tag)
        last = i
        seen.add(child.tag)
    for name in required:
        if name not in seen:
            raise Refusal("badrequest", "missing element %s" % name)


def text_of(root, name, default=""):
    e = root.find(name)
    return (e.text or "") if e is not None else default


def current_user():
    token = request.cookies.get(COOKIE)
    if not token:
        raise Refusal("nologin", "no login cookie")
    row = q1("select user_id from sessions where token=?", (token,))
    if not row:
        raise Refusal("nologin", "unknown session")
    return row[0]


# ---- faults ---------------------------------------------------------------------

def take_fault(name):
    with STATE["log_lock"]:
        for f in STATE["faults"]:
            if f["entry"] == name and f["count"] > 0:
                f["count"] -= 1
                return dict(f)
    return None


def cut_response(resp, nbytes):
    """The reply's head and its first bytes, then the connection goes."""
    resp.direct_passthrough = False  # a file reply is read into memory here
    body = resp.get_data()
    sock = request.environ.get("werkzeug.socket")

    def gen():
        yield body[:nbytes]
        if sock is not None:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    out = Response(gen(), status=resp.status_code, mimetype=resp.mimetype)
    out.headers["Content-Length"] = str(len(body))
    return out


def slow_response(resp, ms):
    resp.direct_passthrough = False
    body = resp.get_data()

    def gen():
        for i in range(0, len(body), 16):
            time.sleep(ms / 1000.0)
            yield body[i:i + 16]

    out = Response(gen(), status=resp.status_code, mimetype=resp.mimetype)
    out.headers["Content-Length"] = str(len(body))
    return out


def apply_fault(fault, make):
    kind = fault["kind"]
    arg = fault.get("arg", "")
    if kind == "delay":
        time.sleep(int(arg or 0) / 1000.0)
        return make()
    if kind == "false":
        r = ET.Element("Fotarin")
        r.text = false_word()
        return xml_reply(r)
    if kind == "empty":
        return xml_reply(ET.Element("Fotarin"))
    if kind == "body":
        return Response(arg.encode("utf-8"), status=200, mimetype="text/xml")
    if kind == "404":
        return Response("not found", status=404)
    if kind == "500":
        return Response("server error", status=500)
    resp = make()
    if kind == "cut":
        return cut_response(resp, int(arg or 0))
    if kind == "slow":
        return slow_response(resp, int(arg or 50))
    return resp


# ---- login and user ---------------------------------------------------------------

def register_chat_account(user, password):
    """The account on the test's chat server, when the stand-in was given one."""
    cfg = STATE.get("prosodyctl_config")
    if not cfg:
        return
    import subprocess
    subprocess.run(["prosodyctl", "--config", cfg, "register", user, STATE["domain"], password],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)


def login_action(entry):
    root = parse_body(entry)
    check_children(root, ["userid", "userpass", "version", "mode", "product", "register_id"],
                   required=("version", "mode", "product"))
    mode = text_of(root, "mode")
    if mode not in ("full", "pastepix", "guest"):
        raise Refusal("badrequest", "mode %s" % mode)
    if text_of(root, "product") != "FTL2008" or text_of(root, "version") != VERSION:
        raise Refusal("badrequest", "product or version")
    user = text_of(root, "userid").strip()
    if "@" in user:
        # an account named by its mailbox
        known = q1("select id from users where lower(email)=lower(?) and email<>''", (user,))
        if known:
            user = known[0]
    r = ET.Element("Fotarin")
    if mode == "guest":
        if root.find("userid") is not None or root.find("userpass") is not None:
            raise Refusal("badrequest", "a guest login names no account")
        reg = text_of(root, "register_id")
        if not reg:
            raise Refusal("badrequest", "a guest login needs its register_id")
        old = q1("select id from users where user_type='guest' and register_id=?", (reg,))
        if old:
            user = old[0]
        else:
            user = "guest%d" % random.randrange(10 ** 6)
            password = secrets.token_hex(4)
            insert("insert into users (id, password, nick, level, level_name, descr, face_id, user_type, validate,"
                   " register_id) values (?,?,?,?,?,?,?,?,?,?)",
                   (user, password, user, 0, "游客", "", 0, "guest", secrets.token_hex(8), reg))
            register_chat_account(user, password)
    elif text_of(root, "register_id"):
        raise Refusal("badrequest", "register_id is empty in an account login")
    row = q1("select password, nick, level, level_name, descr, face_id, user_type, validate, bulletin, login_error"
             " from users where id=?", (user,))
    if not row:
        sub(r, "errorcode", 8)
        return xml_reply(r)
    if row[9]:
        sub(r, "errorcode", row[9])
        return xml_reply(r)
    if mode != "guest":
        want = hashlib.md5(row[0].encode("utf-8")).hexdigest().upper()
        if text_of(root, "userpass") != want:
            sub(r, "errorcode", 3)
            return xml_reply(r)
    token = secrets.token_hex(16)
    insert("insert into sessions (token, user_id) values (?,?)", (token, user))
    counts = q1("select count(*), sum(album_type='pix'), sum(album_type='video') from albums where user_id=?",
                (user,))
    pix = q1("select count(*) from items i join albums a on a.id=i.album_id where a.user_id=? and i.state='filled'",
             (user,))
    for k, v in [("lumid", user), ("jabber_id", "%s@%s" % (user, STATE["domain"])), ("jabber_port", STATE.get("jabber_port", "5222")),
                 ("validate", row[7]), ("face_id", row[5]), ("nick", row[1]), ("level", row[2]),
                 ("level_name", row[3]), ("desc", row[4]), ("errorcode", 0), ("user_type", row[6] or "normal"),
                 ("original_passwd", row[0] if row[6] == "guest" else ""), ("total_album", counts[0] or 0),
                 ("total_pix", pix[0] or 0), ("total_video", counts[2] or 0), ("total_roster", 0),
                 ("bulletin", row[8] or ""), ("bigface_edit", base_url() + "/pages/bigface"),
                 ("flash_plus_edit", base_url() + "/pages/flashplus"), ("bbs_url", base_url() + "/bbs"),
                 ("mylink", base_url() + "/u/" + user), ("popup_url", ""), ("popup_reason", "")]:
        sub(r, k, v)
    resp = xml_reply(r)
    resp.set_cookie(COOKIE, token, httponly=True)
    return resp


def logout_client(entry):
    token = request.cookies.get(COOKIE)
    if token:
        q("delete from sessions where token=?", (token,))
    return xml_reply(root_true())


PROFILE_COLS = ("occupation", "country", "state", "truename", "phone", "zip", "city", "address", "notify_option",
                "notify_interval")
PROFILE_DEFAULTS = {"occupation": "", "country": 0, "state": "none", "truename": "", "phone": "", "zip": "",
                    "city": "", "address": "", "notify_option": "YYN", "notify_interval": 24}


def profile_of(user):
    row = q1("select %s from profiles where user_id=?" % ", ".join(PROFILE_COLS), (user,))
    if not row:
        return dict(PROFILE_DEFAULTS)
    return {k: (PROFILE_DEFAULTS[k] if v is None else v) for k, v in zip(PROFILE_COLS, row)}


def user_info(entry):
    user = current_user()
    want = request.args.get("userid", user)
    row = q1("select id, nick, descr, age, face_id, gender, homepage, level_name, bulletin, access, email, mobile"
             " from users where id=?", (want,))
    if not row:
        raise Refusal("nouser", "no such user")
    p = profile_of(want)
    r = ET.Element("Fotarin")
    for k, v in [("lumid", row[0]), ("nick", row[1]), ("description", row[2]), ("age", row[3] or 0),
                 ("face_id", row[4] or 0), ("occupation", p["occupation"]), ("gender", row[5] or "none"),
                 ("homepage", row[6] or "")]:
        sub(r, k, v)
    m = sub(r, "member")
    sub(m, "name", row[7])
    for k, v in [("bulletin", row[8] or ""), ("points", 0), ("access", row[9] or "public"),
                 ("country", p["country"]), ("state", p["state"] or "none"), ("truename", p["truename"]),
                 ("phone", p["phone"]), ("zip", p["zip"]), ("city", p["city"]), ("address", p["address"]),
                 ("email", row[10] or ""), ("mobile_phone", row[11] or ""),
                 ("email_notify_option", p["notify_option"]), ("email_notify_interval", p["notify_interval"])]:
        sub(r, k, v)
    return xml_reply(r)


# The user-information document in the order the client writes it.
USER_MODIFY_ORDER = ["lumid", "nick", "description", "age", "face_id", "occupation", "gender", "homepage", "bulletin",
                "access", "country", "state", "truename", "phone", "zip", "city", "email", "old_email",
                "mobile_phone", "old_mobile_phone", "address", "email_notify_option", "email_notify_interval"]
USER_MODIFY_REQUIRED = ("lumid", "face_id", "gender", "access", "country", "state", "email_notify_option",
                   "email_notify_interval")


def user_modify(entry):
    user = current_user()
    root = parse_body(entry, ("fotarin",))
    check_children(root, USER_MODIFY_ORDER, required=USER_MODIFY_REQUIRED)
    if text_of(root, "lumid") != user:
        raise Refusal("badrequest", "lumid %s is not the signed-in user" % text_of(root, "lumid"))
    gender = text_of(root, "gender")
    access = text_of(root, "access")
    option = text_of(root, "email_notify_option")
    interval = text_of(root, "email_notify_interval")
    if gender not in ("male", "female", "none") or access not in ("private", "public", "friend"):
        raise Refusal("badrequest", "gender %s, access %s" % (gender, access))
    if len(option) != 3 or any(c not in "YN" for c in option) or interval not in ("1", "3", "24", "72", "168"):
        raise Refusal("badrequest", "email_notify_option %s, email_notify_interval %s" % (option, interval))
    for name in ("face_id", "country") + (("age",) if root.find("age") is not None else ()):
        if not text_of(root, name).lstrip("-").isdigit():
            raise Refusal("badrequest", "%s is not a number" % name)
    stored = q1("select email, mobile from users where id=?", (user,))
    for field, old_field, col, code in [("email", "old_email", 0, "email_repeat"),
                                        ("mobile_phone", "old_mobile_phone", 1, "mobile_repeat")]:
        e = root.find(field)
        if e is None:
            if root.find(old_field) is not None:
                raise Refusal("badrequest", "%s without %s" % (old_field, field))
            continue
        new = (e.text or "").strip()
        cur = stored[col] or ""
        changed = new.lower() != cur.lower()
        old = root.find(old_field)
        if changed != (old is not None):
            raise Refusal("badrequest", "%s %s the stored value, %s" %
                          (field, "changes" if changed else "keeps", "old_ value missing" if changed else
                           "old_ value given"))
        if old is not None and (old.text or "").lower() != cur.lower():
            raise Refusal("badrequest", "%s %s is not the stored one" % (old_field, old.text))
        column = ("email", "mobile")[col]
        if new and q1("select id from users where lower(%s)=lower(?) and id<>?" % column, (new, user)):
            raise Refusal(code, "%s is used by another account" % new)
    sets = {"face_id": int(text_of(root, "face_id")), "gender": gender, "access": access}
    for field, col in [("nick", "nick"), ("description", "descr"), ("bulletin", "bulletin"), ("email", "email"),
                       ("mobile_phone", "mobile"), ("homepage", "homepage")]:
        e = root.find(field)
        if e is not None:
            sets[col] = e.text or ""
    if root.find("age") is not None:
        sets["age"] = int(text_of(root, "age"))
    for col, v in sets.items():
        q("update users set %s=? where id=?" % col, (v, user))
    p = profile_of(user)
    p.update({"country": int(text_of(root, "country")), "state": text_of(root, "state"), "notify_option": option,
              "notify_interval": int(interval)})
    for field in ("occupation", "truename", "phone", "zip", "city", "address"):
        e = root.find(field)
        if e is not None:
            p[field] = e.text or ""
    q("insert or replace into profiles (user_id, %s) values (?%s)" % (", ".join(PROFILE_COLS),
                                                                     ",?" * len(PROFILE_COLS)),
      [user] + [p[k] for k in PROFILE_COLS])
    return xml_reply(root_true())


def modify_pass(entry):
    """The root text is the answer: 1 changed, -1 the old password is wrong,
    0 refused (a new password of fewer than 6 characters).  The chat
    account's password follows."""
    user = current_user()
    root = parse_body(entry)
    check_children(root, ["oldpass", "newpass"], required=("oldpass", "newpass"))
    stored = q1("select password from users where id=?", (user,))[0]
    r = ET.Element("Fotarin")
    new = text_of(root, "newpass")
    if text_of(root, "oldpass") != stored:
        r.text = "-1"
    elif len(new.strip()) < 6:
        r.text = "0"
    else:
        q("update users set password=? where id=?", (new, user))
        register_chat_account(user, new)
        r.text = "1"
    return xml_reply(r)


# ---- albums ----------------------------------------------------------------------

ALBUM_COLS = ("id, user_id, category_id, branch, title, description, keywords, auth_pass, auth_method, album_type,"
              " is_downloadable, show_flag, is_commentable, is_music_disabled, is_uploadable, paste_flag, cover_id,"
              " category_order_id, list_order, is_flashedit_assistance")


def album_row(album_id):
    row = q1("select " + ALBUM_COLS + " from albums where id=?", (album_id,))
    if not row:
        return None
    return dict(zip([c.strip() for c in ALBUM_COLS.split(",")], row))


def own_album(user, album_id, branch=""):
    try:
        a = album_row(int(album_id))
    except (TypeError, ValueError):
        a = None
    if not a:
        raise Refusal("noalbum", "no album %s" % album_id)
    if a["user_id"] != user and not is_club_member(user, a["branch"]):
        raise Refusal("private", "album %s is not yours" % album_id)
    return a


def is_club_member(user, branch):
    if not branch or branch == "0":
        return False
    return q1("select 1 from club_members where club_id=? and user_id=?", (branch, user)) is not None


def pix_count(album_id):
    return q1("select count(*) from items where album_id=? and state='filled'", (album_id,))[0]


def item_url(item, kind):
    name = {"thumb": "%d_%s_s.jpg", "normal": "%d_%s." + (item["normal_type"] or "jpg"),
            "large": "%d_%s_b." + (item["large_type"] or "jpg")}[kind] % (item["id"], item["suffix"])
    return "%s/files/%d/%s" % (base_url(), item["album_id"], name)


def cover_url(a):
    if not a["cover_id"]:
        return "0"
    it = item_dict(a["cover_id"])
    return item_url(it, "thumb") if it else "0"


def album_attrs(a):
    return {
        "id": a["id"], "pix_nums": pix_count(a["id"]), "comments": 0, "is_action": bool_word(False),
        "is_downloadable": a["is_downloadable"] or "0", "auth_method": a["auth_method"] or "",
        "album_type": a["album_type"], "category_order_id": a["category_order_id"] or 0,
        "keywords": a["keywords"] or "", "description": a["description"] or "", "auth_pass": a["auth_pass"] or "",
        "album_cover": cover_url(a), "album_link": "", "link_url": "%s/album/%d" % (base_url(), a["id"]),
        "show_flag": show_word(bool(a["show_flag"])), "paste_flag": bool_word(a["paste_flag"]),
        "is_music_disabled": bool_word(a["is_music_disabled"]), "is_commentable": bool_word(a["is_commentable"]),
        "is_flashedit_assistance": bool_word(a["is_flashedit_assistance"]),
    }


def album_detail(r, a):
    for k, v in [("album_id", a["id"]), ("title", a["title"]), ("album_type", a["album_type"]),
                 ("auth_method", a["auth_method"] or ""), ("is_downloadable", a["is_downloadable"] or "0"),
                 ("auth_pass", a["auth_pass"] or ""), ("description", a["description"] or ""),
                 ("keywords", a["keywords"] or ""), ("album_cover", cover_url(a)),
                 ("link_url", "%s/album/%d" % (base_url(), a["id"])), ("pix_nums", pix_count(a["id"])),
                 ("comments", 0), ("is_action", bool_word(False)), ("show_flag", show_word(bool(a["show_flag"]))),
                 ("paste_flag", bool_word(a["paste_flag"])), ("is_music_disabled", bool_word(a["is_music_disabled"])),
                 ("is_commentable", bool_word(a["is_commentable"])),
                 ("is_flashedit_assistance", bool_word(a["is_flashedit_assistance"]))]:
        sub(r, k, v)
    cat = q1("select id, title from categories where id=?", (a["category_id"],))
    if cat:
        sub(r, "category_id", cat[0])
        sub(r, "categoryname", cat[1])


def category_album(entry):
    current_user()
    want = request.args.get("userid", "")
    r = root_true()
    for cid, title, order in q("select id, title, order_id from categories where user_id=? order by order_id, id",
                               (want,)):
        c = sub(r, "category", id=cid, title=title, order_id=order)
        for (aid,) in q("select id from albums where category_id=? and user_id=? and (branch='' or branch='0')"
                        " order by category_order_id, id", (cid, want)):
            a = album_row(aid)
            sub(c, "album", a["title"], **album_attrs(a))
    return xml_reply(r)


NEW_ALBUM_ORDER = ["title", "keywords", "description", "category_id", "album_type", "auth_method", "auth_pass",
                   "is_downloadable", "show_flag", "is_commentable", "is_music_disabled", "is_uploadable",
                   "other_category"]


def check_auth(root):
    method = text_of(root, "auth_method")
    if method and method not in ("public", "friend", "auth", "private"):
        raise Refusal("badrequest", "auth_method %s" % method)
    if method == "auth" and not text_of(root, "auth_pass"):
        raise Refusal("badrequest", "an auth album needs auth_pass")


def append_album(entry):
    user = current_user()
    root = parse_body(entry)
    check_children(root, NEW_ALBUM_ORDER, required=("title", "album_type"))
    check_auth(root)
    title = text_of(root, "title")
    if q1("select 1 from albums where user_id=? and lower(title)=lower(?)", (user, title)):
        raise Refusal("album_repeat", "an album of that title exists")
    cid = text_of(root, "category_id")
    if not cid or cid == "0":
        name = text_of(root, "other_category")
        if not name:
            raise Refusal("badrequest", "category 0 needs other_category")
        row = q1("select id from categories where user_id=? and title=?", (user, name))
        cid = row[0] if row else insert("insert into categories (user_id, title, order_id) values (?,?,?)",
                                        (user, name, 99))
    elif not q1("select 1 from categories where id=? and user_id=?", (cid, user)):
        raise Refusal("nocategory", "no category %s" % cid)
    show = text_of(root, "show_flag").upper() == "Y"
    if show:
        q("update albums set show_flag=0 where user_id=?", (user,))
    aid = insert("insert into albums (user_id, category_id, branch, title, description, keywords, auth_pass,"
                 " auth_method, album_type, is_downloadable, show_flag, is_commentable, is_music_disabled,"
                 " is_uploadable, paste_flag, cover_id, category_order_id, list_order, is_flashedit_assistance)"
                 " values (?,?,'',?,?,?,?,?,?,?,?,?,?,?,0,0,0,0,0)",
                 (user, int(cid), title, text_of(root, "description"), text_of(root, "keywords"),
                  text_of(root, "auth_pass"), text_of(root, "auth_method") or "public", text_of(root, "album_type"),
                  text_of(root, "is_downloadable", "0"), show, read_bool(text_of(root, "is_commentable")),
                  read_bool(text_of(root, "is_music_disabled")), read_bool(text_of(root, "is_uploadable"))))
    r = root_true()
    album_detail(r, album_row(aid))
    return xml_reply(r)


MODIFY_ORDER = ["album_id", "title", "category_id", "keywords", "description", "auth_pass", "auth_method",
                "is_downloadable", "show_flag", "is_commentable", "is_flashedit_assistance"]


def modify_album(entry):
    user = current_user()
    root = parse_body(entry)
    check_children(root, MODIFY_ORDER, required=("album_id", "title"))
    a = own_album(user, text_of(root, "album_id"))
    method = text_of(root, "auth_method")
    if method == "auth" and not text_of(root, "auth_pass") and not a["auth_pass"]:
        raise Refusal("badrequest", "an auth album needs auth_pass")
    cid = text_of(root, "category_id") or a["category_id"]
    if not q1("select 1 from categories where id=? and user_id=?", (cid, user)):
        raise Refusal("nocategory", "no category %s" % cid)
    fields = {"title": text_of(root, "title"), "category_id": int(cid), "keywords": text_of(root, "keywords"),
              "description": text_of(root, "description"), "auth_method": method or a["auth_method"],
              "is_downloadable": text_of(root, "is_downloadable", a["is_downloadable"]),
              "is_commentable": read_bool(text_of(root, "is_commentable")),
              "is_flashedit_assistance": read_bool(text_of(root, "is_flashedit_assistance"))}
    if text_of(root, "auth_pass"):
        fields["auth_pass"] = text_of(root, "auth_pass")
    if root.find("show_flag") is not None:
        fields["show_flag"] = text_of(root, "show_flag").upper() == "Y"
        if fields["show_flag"]:
            q("update albums set show_flag=0 where user_id=?", (user,))
    for k, v in fields.items():
        q("update albums set %s=? where id=?" % k, (v, a["id"]))
    r = root_true()
    album_detail(r, album_row(a["id"]))
    return xml_reply(r)


def modify_album_category(entry):
    user = current_user()
    root = parse_body(entry)
    check_children(root, ["album_id", "category_id"], required=("album_id", "category_id"))
    a = own_album(user, text_of(root, "album_id"))
    cid = text_of(root, "category_id")
    if q1("select 1 from categories where id=? and user_id=?", (cid, user)):
        q("update albums set category_id=? where id=?", (int(cid), a["id"]))
    else:
        cid = a["category_id"]
    return xml_reply(root_true(album_id=a["id"], category_id=cid))


def remove_album(entry):
    user = current_user()
    root = parse_body(entry)
    check_children(root, ["album_id", "branch"], required=("album_id",))
    a = own_album(user, text_of(root, "album_id"))
    branch = request.args.get("branch")
    if entry_name() == "club.album.remove_album":
        if not branch or branch != a["branch"]:
            raise Refusal("badrequest", "branch %s is not the album's" % branch)
    elif a["branch"] not in ("", "0"):
        raise Refusal("badrequest", "a club album goes through the club entry")
    q("delete from items where album_id=?", (a["id"],))
    q("delete from albums where id=?", (a["id"],))
    return xml_reply(root_true(album_id=a["id"]))


def append_category(entry):
    user = current_user()
    root = parse_body(entry)
    check_children(root, ["title"], required=("title",))
    title = text_of(root, "title")
    order = (q1("select max(order_id) from categories where user_id=?", (user,))[0] or 0) + 1
    cid = insert("insert into categories (user_id, title, order_id) values (?,?,?)", (user, title, order))
    r = root_true()
    sub(r, "category", id=cid, title=title, order_id=order)
    return xml_reply(r)


def modify_category(entry):
    user = current_user()
    root = parse_body(entry)
    check_children(root, ["category_id", "title"], required=("category_id", "title"))
    cid = text_of(root, "category_id")
    if not q1("select 1 from categories where id=? and user_id=?", (cid, user)):
        raise Refusal("nocategory", "no category %s" % cid)
    q("update categories set title=? where id=?", (text_of(root, "title"), cid))
    r = root_true()
    sub(r, "category", id=cid, title=text_of(root, "title"))
    return xml_reply(r)


def remove_category(entry):
    user = current_user()
    root = parse_body(entry)
    check_children(root, ["category_id"], required=("category_id",))
    cid = text_of(root, "category_id")
    if not q1("select 1 from categories where id=? and user_id=?", (cid, user)):
        raise Refusal("nocategory", "no category %s" % cid)
    if q1("select 1 from albums where category_id=?", (cid,)):
        raise Refusal("notempty", "the category holds albums")
    q("delete from categories where id=?", (cid,))
    return xml_reply(root_true(category_id=cid))


def sort(entry):
    user = current_user()
    mode = request.args.get("mode", "")
    root = parse_body(entry, ("fotarin",))
    if mode == "category":
        check_children(root, [], repeated=("category",))
        for c in root.findall("category"):
            q("update categories set order_id=? where id=? and user_id=?",
              (int(text_of(c, "order_id", "0")), text_of(c, "category_id"), user))
    elif mode == "category_album":
        check_children(root, ["category_id"], required=("category_id",), repeated=("album",))
        for a in root.findall("album"):
            q("update albums set category_order_id=? where id=? and user_id=?",
              (int(text_of(a, "category_order_id", "0")), text_of(a, "album_id"), user))
    elif mode == "list":
        check_children(root, ["branch"], repeated=("album",))
        for a in root.findall("album"):
            q("update albums set list_order=? where id=?", (int(text_of(a, "order_id", "0")), text_of(a, "album_id")))
    else:
        raise Refusal("badrequest", "sort mode %s" % mode)
    return xml_reply(root_true())


def sortalbum_list(entry):
    current_user()
    want = request.args.get("userid", "")
    branch = request.args.get("branch", "0") or "0"
    r = ET.Element("Fotarin")
    if branch == "0":
        rows = q("select id from albums where user_id=? and (branch='' or branch='0') order by list_order, id", (want,))
    else:
        rows = q("select id from albums where branch=? order by list_order, id", (branch,))
    for (aid,) in rows:
        a = album_row(aid)
        e = sub(r, "album")
        cat = q1("select title from categories where id=?", (a["category_id"],))
        for k, v in [("album_id", a["id"]), ("title", a["title"]), ("description", a["description"] or ""),
                     ("category_id", a["category_id"]), ("category_title", cat[0] if cat else ""),
                     ("branch", a["branch"] or "0"), ("owner_id", a["user_id"]), ("pix_nums", pix_count(aid)),
                     ("album_type", a["album_type"]), ("auth_method", a["auth_method"] or ""),
                     ("is_downloadable", a["is_downloadable"] or "0"), ("is_action", bool_word(False)),
                     ("order_id", a["list_order"] or 0), ("link_url", "%s/album/%d" % (base_url(), aid)),
                     ("cover_url", cover_url(a))]:
            sub(e, k, v)
    cats = sub(r, "categorys")
    for cid, title, order in q("select id, title, order_id from categories where user_id=? order by order_id",
                               (want,)):
        sub(cats, "category", id=cid, title=title, order_id=order)
    if len(r) == 1 and len(cats) == 0:
        r.text = true_word()
    return xml_reply(r)


def set_coverid(entry):
    user = current_user()
    root = parse_body(entry)
    check_children(root, ["album_id", "branch", "album_type", "cover_id"], required=("album_id", "cover_id"))
    a = own_album(user, text_of(root, "album_id"))
    it = item_dict(int(text_of(root, "cover_id", "0") or 0))
    if not it or it["album_id"] != a["id"]:
        raise Refusal("noitem", "no such picture in the album")
    q("update albums set cover_id=? where id=?", (it["id"], a["id"]))
    return xml_reply(root_true(album_cover=item_url(it, "thumb")))


def set_paste_album(entry):
    user = current_user()
    a = own_album(user, request.args.get("album_id"))
    q("update albums set paste_flag=0 where user_id=?", (user,))
    q("update albums set paste_flag=1 where id=?", (a["id"],))
    return xml_reply(root_true(album_id=a["id"]))


def get_album_music(entry):
    user = current_user()
    a = own_album(user, request.args.get("album_id"))
    row = q1("select is_music_disabled, music_title, music_url0, music_url1, music_url2, music_lrc, music_libs_id"
             " from albums where id=?", (a["id"],))
    r = root_true()
    for k, v in zip(["is_music_disabled", "music_title", "music_url0", "music_url1", "music_url2", "music_lrc",
                     "music_libs_id"], row):
        sub(r, k, bool_word(v) if k == "is_music_disabled" else (v if v is not None else ""))
    return xml_reply(r)


def save_album_music(entry):
    user = current_user()
    root = parse_body(entry)
    order = ["album_id", "branch", "is_music_disabled", "music_libs_id", "music_title", "music_url0", "music_url1",
             "music_url2", "music_lrc"]
    check_children(root, order, required=("album_id",))
    a = own_album(user, text_of(root, "album_id"))
    q("update albums set is_music_disabled=?, music_libs_id=?, music_title=?, music_url0=?, music_url1=?,"
      " music_url2=?, music_lrc=? where id=?",
      (read_bool(text_of(root, "is_music_disabled")), int(text_of(root, "music_libs_id", "0") or 0),
       text_of(root, "music_title"), text_of(root, "music_url0"), text_of(root, "music_url1"),
       text_of(root, "music_url2"), text_of(root, "music_lrc"), a["id"]))
    return xml_reply(root_true(album_id=a["id"]))


# ---- items ---------------------------------------------------------------------

ITEM_COLS = ("id, album_id, type, title, description, suffix, key, order_id, path, zps_id, normal_type,"
             " large_type, large, size, width, height, exif_date, state, local_path, visits")


def item_dict(item_id):
    row = q1("select " + ITEM_COLS + " from items where id=?", (item_id,))
    return dict(zip([c.strip() for c in ITEM_COLS.split(",")], row)) if row else None


def check_album_password(a, given):
    if a["auth_method"] == "auth" and given != a["auth_pass"]:
        raise Refusal("password", "wrong album password")


def item_element(parent, it, name="pix"):
    e = sub(parent, name)
    for k, v in [("id", it["id"]), ("size", it["size"] or 0), ("title", it["title"] or ""),
                 ("src", item_url(it, "thumb")), ("normal_src", item_url(it, "normal")),
                 ("original_src", item_url(it, "large") if it["large"] else item_url(it, "normal")),
                 ("href", "%s/pix/%d" % (base_url(), it["id"])), ("original_href", "%s/pix/%d/b" % (base_url(), it["id"])),
                 ("view_id", it["id"]), ("order_id", it["order_id"] or 0), ("exif_date", it["exif_date"] or ""),
                 ("pix_type", it["normal_type"] or "jpg"), ("visits", it["visits"] or 0),
                 ("link_url", "%s/pix/%d" % (base_url(), it["id"])), ("width", it["width"] or 0),
                 ("height", it["height"] or 0), ("comments", 0)]:
        sub(e, k, v)
    return e


def get_item_list(entry):
    current_user()
    a = album_row(int(request.args.get("album_id", "0") or 0))
    if not a:
        raise Refusal("noalbum", "no such album")
    given = ""
    if request.method == "POST":
        root = parse_body(entry)
        check_children(root, ["auth_pass"], required=("auth_pass",))
        given = text_of(root, "auth_pass")
    check_album_password(a, given)
    start = max(int(request.args.get("start", "0") or 0), 0)
    limit = max(int(request.args.get("limit", "20") or 20), 0)
    rows = q("select id from items where album_id=? and state='filled' order by order_id, id limit ? offset ?",
             (a["id"], limit, start))
    r = ET.Element("Fotarin")
    sub(r, "total", pix_count(a["id"]))
    for (iid,) in rows:
        item_element(r, item_dict(iid))
    return xml_reply(r)


def get_item_detail(entry):
    current_user()
    it = item_dict(int(request.args.get("item_id", "0") or 0))
    if not it or it["state"] != "filled":
        raise Refusal("noitem", "no such item")
    r = ET.Element("Fotarin")
    e = item_element(r, it)
    for child in list(e):
        r.append(child)
    r.remove(e)
    sub(r, "description", it["description"] or "")
    return xml_reply(r)


def item_modify(entry):
    user = current_user()
    root = parse_body(entry)
    iid = text_of(root, "id") or text_of(root, "item_id") or text_of(root, "pix_id")
    it = item_dict(int(iid or 0))
    if not it:
        raise Refusal("noitem", "no such item")
    own_album(user, it["album_id"])
    for k in ("title", "description"):
        if root.find(k) is not None:
            q("update items set %s=? where id=?" % k, (text_of(root, k), it["id"]))
    return xml_reply(root_true(id=it["id"]))


def item_ids(root):
    ids = []
    for e in root.findall("item"):
        try:
            ids.append(int((e.text or "").strip()))
        except ValueError:
            raise Refusal("badrequest", "item %r is not a number" % e.text)
    if not ids:
        raise Refusal("badrequest", "no item")
    return ids


def item_remove(entry):
    user = current_user()
    root = parse_body(entry)
    check_children(root, ["album_id", "branch", "type"], required=("album_id", "type"), repeated=("item",))
    a = own_album(user, text_of(root, "album_id"))
    ids = item_ids(root)
    for iid in ids:
        q("delete from items where id=? and album_id=?", (iid, a["id"]))
    return xml_reply(root_true(count=len(ids)))


def item_move(entry):
    user = current_user()
    root = parse_body(entry)
    check_children(root, ["from_id", "from_branch", "to_id", "to_branch", "type"], required=("from_id", "to_id", "type"),
                   repeated=("item",))
    src = own_album(user, text_of(root, "from_id"))
    dst = own_album(user, text_of(root, "to_id"))
    move = request.args.get("method") == "move"
    ids = item_ids(root)
    for iid in ids:
        it = item_dict(iid)
        if not it or it["album_id"] != src["id"]:
            continue
        if move:
            q("update items set album_id=? where id=?", (dst["id"], iid))
            relink_files(it, dst["id"], move=True)
        else:
            nid = insert("insert into items (album_id, type, title, description, suffix, key, order_id, path, zps_id,"
                         " normal_type, large_type, large, size, width, height, exif_date, state, local_path,"
                         " sha_thumb, sha_normal, sha_large, visits) select ?, type, title, description, suffix,"
                         " key, order_id, path, zps_id, normal_type, large_type, large, size, width, height,"
                         " exif_date, state, local_path, sha_thumb, sha_normal, sha_large, 0 from items where id=?",
                         (dst["id"], iid))
            copy_files(it, item_dict(nid))
    return xml_reply(root_true(count=len(ids)))


def item_sort(entry):
    user = current_user()
    root = parse_body(entry, ("fotarin",))
    check_children(root, ["album_id", "branch"], required=("album_id",), repeated=("item",))
    a = own_album(user, text_of(root, "album_id"))
    for e in root.findall("item"):
        q("update items set order_id=? where id=? and album_id=?",
          (int(text_of(e, "order_id", "0") or 0), text_of(e, "id"), a["id"]))
    return xml_reply(root_true())


# ---- item files -----------------------------------------------------------------

def album_dir(album_id):
    d = os.path.join(STATE["dir"], "files", str(int(album_id)))
    os.makedirs(d, exist_ok=True)
    return d


def item_names(it):
    names = {"thumb": "%d_%s_s.jpg" % (it["id"], it["suffix"]),
             "normal": "%d_%s.%s" % (it["id"], it["suffix"], it["normal_type"] or "jpg")}
    if it["large"]:
        names["large"] = "%d_%s_b.%s" % (it["id"], it["suffix"], it["large_type"] or "jpg")
    return names


def relink_files(it, new_album, move):
    for n in item_names(it).values():
        old = os.path.join(album_dir(it["album_id"]), n)
        if os.path.exists(old):
            os.replace(old, os.path.join(album_dir(new_album), n))


def copy_files(old, new):
    on, nn = item_names(old), item_names(new)
    for k in on:
        src = os.path.join(album_dir(old["album_id"]), on[k])
        if os.path.exists(src):
            with open(src, "rb") as f, open(os.path.join(album_dir(new["album_id"]), nn[k]), "wb") as g:
                g.write(f.read())


@app.route("/files/<int:album_id>/<name>", methods=["GET", "HEAD"])
def serve_file(album_id, name):
    log_request()
    if "/" in name or name.startswith("."):
        return Response("not found", status=404)
    path = os.path.join(STATE["dir"], "files", str(album_id), name)
    fault = take_fault("file")

    def make():
        if not os.path.isfile(path):
            return Response("not found", status=404)
        kw = {}
        if fault and fault["kind"] == "lastmod":
            kw["last_modified"] = parsedate_to_datetime(fault["arg"])
        if fault and fault["kind"] == "norange" and "Range" in request.headers:
            with open(path, "rb") as f:
                return Response(f.read(), mimetype="application/octet-stream")
        return send_file(path, conditional=True, **kw)

    if fault and fault["kind"] not in ("lastmod", "norange"):
        return apply_fault(fault, make)
    return make()


# ---- upload ---------------------------------------------------------------------

def des_key(user):
    v = q1("select validate from users where id=?", (user,))[0] or ""
    return hashlib.md5((user + v).encode("utf-8")).hexdigest().upper()[:8].encode("ascii")


def des_hex(user, password):
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    data = password.encode("utf-8")
    data += b"\0" * (-len(data) % 8)
    enc = Cipher(algorithms.TripleDES(des_key(user)), modes.ECB()).encryptor()
    return (enc.update(data) + enc.finalize()).hex().upper()


def next_host():
    hosts = STATE["hosts"]
    if not hosts:
        return None
    with STATE["log_lock"]:
        h = hosts[STATE["next_host"] % len(hosts)]
        STATE["next_host"] += 1
    return h


def host_by_id(hid):
    for h in STATE["hosts"]:
        if h["id"] == str(hid):
            return h
    return None


def encrypt_hosts(hosts):
    forced = STATE["upload"]["encrypt"]
    if forced is not None:
        return forced
    # The client secures a session whose password came encrypted, so only
    # hosts that speak TLS get encrypted passwords.
    return request.args.get("encrypt") == "1" and bool(hosts) and all(h["tls"] for h in hosts)


def hosts_elements(r, user, hosts):
    enc = encrypt_hosts(hosts)
    sub(r, "encrypt", bool_word(enc))
    for h in hosts:
        e = sub(r, "hosts")
        sub(e, "id", h["id"])
        sub(e, "host", h["host"])
        sub(e, "port", h["port"])
        sub(e, "user", h["user"])
        sub(e, "pass", des_hex(user, h["password"]) if enc else h["password"])


def upload_request(entry):
    user = current_user()
    root = parse_body(entry)
    kind = request.args.get("submod")
    check_children(root, ["album_id", "branch"], required=("album_id", "branch"), repeated=(kind,))
    a = own_album(user, text_of(root, "album_id"))
    branch = text_of(root, "branch")
    if branch != (a["branch"] or "0"):
        raise Refusal("badrequest", "branch %s is not the album's %s" % (branch, a["branch"] or "0"))
    keys = [(e.text or "").strip() for e in root if e.tag == kind]
    if not keys:
        raise Refusal("badrequest", "no %s" % kind)
    up = STATE["upload"]
    r = ET.Element("Fotarin")
    sub(r, "upload_length", up["upload_length"])
    sub(r, "upload_large", bool_word(up["upload_large"]))
    sub(r, "upload_original", bool_word(up["upload_original"]))
    used = []
    path = time.strftime("/%Y/%m/%d/")
    for key in keys:
        attrs = {}
        here = q1("select id from items where album_id=? and key=? and state='filled'", (a["id"], key))
        elsewhere = q1("select i.id from items i join albums b on b.id=i.album_id where b.user_id=? and i.key=?"
                       " and i.state='filled' and i.album_id<>?", (user, key, a["id"]))
        h = next_host()
        suffix = secrets.token_hex(3)
        nid = insert("insert into items (album_id, type, suffix, key, path, zps_id, state, normal_type, large_type,"
                     " large, order_id, visits) values (?,?,?,?,?,?, 'slot', 'jpg', 'jpg', 0, 0, 0)",
                     (a["id"], kind, suffix, key, path, h["id"] if h else ""))
        if h and h not in used:
            used.append(h)
        if here:
            attrs = {"id": here[0], "isrepeat": bool_word(True)}
        elif elsewhere:
            attrs = {"id": -elsewhere[0], "newid": nid}
        else:
            attrs = {"id": nid, "newid": nid}
        attrs.update({"suffix": suffix, "path": path, "pix_normal_type" if kind == "pix" else "video_type":
                      "jpg" if kind == "pix" else "flv",
                      "zps_id" if kind == "pix" else "zvs_id": h["id"] if h else "",
                      "link_url": base_url() + "/pix/%d_%%s.%%s" % abs(attrs["id"]),
                      "is_largeimg_exist": bool_word(False)})
        sub(r, kind, key, **attrs)
    hosts_elements(r, user, used)
    return xml_reply(r)


def host_folder(h, path):
    rel = (path or "/").strip("/")
    if ".." in rel.split("/"):
        raise Refusal("badrequest", "path %s" % path)
    return os.path.join(h["folder"], rel)


def verify_picture(user, pix, album_id, files):
    """files: {"thumb": bytes, "normal": bytes, "large": bytes or None}.  Raises
    Refusal naming the first fault."""
    from PIL import Image
    dims = {}
    for k in ("thumb", "normal", "large"):
        data = files.get(k)
        if data is None:
            if k == "large":
                continue
            raise Refusal("nofile", "the %s picture is missing" % k)
        if not data:
            raise Refusal("badfile", "the %s picture is empty" % k)
        try:
            im = Image.open(io.BytesIO(data))
            im.load()
        except Exception as e:
            raise Refusal("badfile", "the %s picture does not decode: %s" % (k, e))
        dims[k] = im.size
    if dims["thumb"][0] > 120 or dims["thumb"][1] > 90:
        raise Refusal("badfile", "thumbnail %dx%d is larger than 120x90" % dims["thumb"])
    tw, th = int(text_of(pix, "thumb_width", "0") or 0), int(text_of(pix, "thumb_height", "0") or 0)
    if dims["normal"] != (tw, th):
        raise Refusal("badfile", "normal picture %dx%d, not thumb_width x thumb_height %dx%d" %
                      (dims["normal"] + (tw, th)))
    return dims


def fill_item(user, root, files_of):
    """Registers the picture a fill or an HTTP upload describes."""
    album = own_album(user, text_of(root, "album_id"))
    pix = root.find("pix")
    if pix is None:
        raise Refusal("badrequest", "no pix element")
    try:
        pid = int(pix.get("id", ""))
    except ValueError:
        raise Refusal("badrequest", "pix id %r" % pix.get("id"))
    it = item_dict(pid)
    if not it or it["album_id"] != album["id"]:
        raise Refusal("noslot", "no upload slot %d in album %d" % (pid, album["id"]))
    if it["state"] == "filled":
        return it
    suffix = text_of(pix, "suffix")
    if suffix != it["suffix"]:
        raise Refusal("badrequest", "suffix %s is not the slot's %s" % (suffix, it["suffix"]))
    ntype = text_of(pix, "pix_normal_type", "jpg") or "jpg"
    large = read_bool(text_of(pix, "is_largeimg_exist"))
    ltype = text_of(pix, "pix_large_type", "jpg") or "jpg"
    source = q1("select i.id from items i join albums b on b.id=i.album_id where b.user_id=? and i.key=? and"
                " i.state='filled' and i.id<>?", (user, it["key"], pid))
    names = {"thumb": "%d_%s_s.jpg" % (pid, suffix), "normal": "%d_%s.%s" % (pid, suffix, ntype),
             "large": "%d_%s_b.%s" % (pid, suffix, ltype)}
    files = files_of(it, names, large)
    if files is None and source:
        # the service already holds the content: copy it
        old = item_dict(source[0])
        q("update items set normal_type=?, large_type=?, large=? where id=?",
          (old["normal_type"], old["large_type"], old["large"], pid))
        copy_files(old, item_dict(pid))
        files = {}
        for k, n in item_names(item_dict(pid)).items():
            with open(os.path.join(album_dir(album["id"]), n), "rb") as f:
                files[k] = f.read()
    elif files is None:
        raise Refusal("nofile", "no files for slot %d" % pid)
    else:
        dims = verify_picture(user, pix, album["id"], files)
        for k, data in files.items():
            if data is not None:
                with open(os.path.join(album_dir(album["id"]), names[k]), "wb") as f:
                    f.write(data)
        q("update items set width=?, height=? where id=?",
          (int(text_of(pix, "ori_width", "0") or dims["normal"][0]),
           int(text_of(pix, "ori_height", "0") or dims["normal"][1]), pid))
    sha = {k: hashlib.sha256(v).hexdigest() if v is not None else "" for k, v in files.items()}
    q("update items set state='filled', title=?, local_path=?, size=?, normal_type=coalesce(?, normal_type),"
      " large_type=?, large=?, exif_date=?, sha_thumb=?, sha_normal=?, sha_large=?, order_id=? where id=?",
      (text_of(pix, "title"), text_of(pix, "local_path"), int(text_of(pix, "size", "0") or 0),
       ntype if source is None else None, ltype, int(large or bool(files.get("large"))),
       text_of(pix, "photodate").replace(":", "-", 2) if text_of(pix, "photodate") else "",
       sha.get("thumb", ""), sha.get("normal", ""), sha.get("large", ""), pid, pid))
    if not album["cover_id"]:
        q("update albums set cover_id=? where id=?", (pid, album["id"]))
    return item_dict(pid)


FILL_ORDER = ["album_id", "branch", "pix"]


def upload_fill(entry):
    user = current_user()
    kind = request.args.get("submod")
    if kind == "video":
        return video_fill(entry, user)
    root = parse_body(entry)
    check_children(root, FILL_ORDER, required=("album_id", "pix"))

    def files_of(it, names, large):
        h = host_by_id(it["zps_id"])
        if not h:
            raise Refusal("nohost", "no file server %s" % it["zps_id"])
        folder = host_folder(h, it["path"])
        if not os.path.exists(os.path.join(folder, names["normal"])) and not os.path.exists(
                os.path.join(folder, names["thumb"])):
            return None
        out = {}
        for k in ("thumb", "normal", "large"):
            p = os.path.join(folder, names[k])
            if k == "large" and not large:
                out[k] = None
                continue
            if not os.path.exists(p):
                raise Refusal("nofile", "%s is not on the file server" % names[k])
            with open(p, "rb") as f:
                out[k] = f.read()
        return out

    it = fill_item(user, root, files_of)
    return xml_reply(root_true(pix_id=it["id"]))


def video_fill(entry, user):
    root = parse_body(entry, ("fotarin", "Fotarin"))
    check_children(root, FILL_ORDER[:2] + ["video"], required=("album_id", "video"))
    album = own_album(user, text_of(root, "album_id"))
    v = root.find("video")
    vid = int(v.get("id", "0") or 0)
    it = item_dict(vid)
    if not it or it["album_id"] != album["id"] or it["type"] != "video":
        raise Refusal("noslot", "no video slot %d" % vid)
    h = host_by_id(it["zps_id"])
    vtype = text_of(v, "video_type", "flv") or "flv"
    name = "%d_%s.%s" % (vid, text_of(v, "suffix"), vtype)
    p = os.path.join(host_folder(h, it["path"]), name) if h else ""
    if not p or not os.path.isfile(p) or os.path.getsize(p) == 0:
        raise Refusal("nofile", "%s is not on the file server" % name)
    with open(p, "rb") as f:
        data = f.read()
    with open(os.path.join(album_dir(album["id"]), name), "wb") as f:
        f.write(data)
    q("update items set state='filled', title=?, local_path=?, size=?, normal_type=?, sha_normal=? where id=?",
      (text_of(v, "title"), text_of(v, "local_path"), int(text_of(v, "size", "0") or 0), vtype,
       hashlib.sha256(data).hexdigest(), vid))
    return xml_reply(root_true(video_id=vid))


def http_upload(entry):
    user = current_user()
    # read by werkzeug's own form parser, as a standard server reads it: a
    # body without its closing delimiter loses its last part here
    if not request.mimetype.startswith("multipart/form-data"):
        raise Refusal("badrequest", "the upload is not multipart/form-data")
    if "photoinfo" not in request.form:
        raise Refusal("badrequest", "no photoinfo part")
    text = request.form["photoinfo"]
    entry["xml"] = text
    if text[:1].isspace():
        raise Refusal("badrequest", "photoinfo begins with %r" % text[:2])
    try:
        root = ET.fromstring(text.encode("utf-8"))
    except ET.ParseError as e:
        raise Refusal("badrequest", "photoinfo does not parse: %s" % e)
    if root.tag != "Fotarin":
        raise Refusal("badrequest", "root %s" % root.tag)
    check_children(root, FILL_ORDER, required=("album_id", "pix"))
    parts = {f.filename: f.read() for k, f in request.files.items() if k.startswith("photo") and f.filename}

    def files_of(it, names, large):
        if it["zps_id"] != request.args.get("zps_id") or it["path"] != request.args.get("path"):
            raise Refusal("badrequest", "zps_id or path is not the slot's")
        if not parts:
            return None
        out = {}
        for k in ("thumb", "normal", "large"):
            if k == "large" and not large:
                out[k] = None
                continue
            if names[k] not in parts:
                raise Refusal("nofile", "part %s is missing" % names[k])
            out[k] = parts[names[k]]
        return out

    it = fill_item(user, root, files_of)
    return xml_reply(root_true(pix_id=it["id"]))


def get_download_pix(entry):
    user = current_user()
    root = parse_body(entry)
    check_children(root, ["album_id", "branch", "auth_pass", "pix"], required=("album_id",), repeated=("item",))
    a = album_row(int(text_of(root, "album_id", "0") or 0))
    if not a:
        raise Refusal("noalbum", "no such album")
    if a["user_id"] != user and a["is_downloadable"] in ("0", "", None):
        raise Refusal("private", "the owner keeps the pictures")
    check_album_password(a, text_of(root, "auth_pass"))
    want = [int(e.text) for e in root.findall("item") if (e.text or "").strip().lstrip("-").isdigit()]
    r = ET.Element("Fotarin")
    rows = q("select id from items where album_id=? and state='filled' order by order_id, id", (a["id"],))
    hosts = []
    for (iid,) in rows:
        if want and iid not in want:
            continue
        it = item_dict(iid)
        sub(r, "pix", id=it["id"], suffix=it["suffix"], title=it["title"] or "", path=it["path"] or "",
            pix_normal_type=it["normal_type"] or "jpg", pix_large_type=it["large_type"] or "jpg",
            zps_id=it["zps_id"] or "", size=it["size"] or 0,
            http_path="%s/files/%d/" % (base_url(), a["id"]), is_largeimg_exist=bool_word(it["large"]))
        h = host_by_id(it["zps_id"])
        if h and h not in hosts:
            hosts.append(h)
    hosts_elements(r, user, hosts)
    if len(r) == 1:
        r.text = true_word()
    return xml_reply(r)


def get_ftp_info(entry):
    user = current_user()
    r = ET.Element("Fotarin")
    hosts_elements(r, user, STATE["hosts"])
    return xml_reply(r)


# ---- updates ----------------------------------------------------------------------

def check_update(entry):
    a = request.args
    if a.get("product") != "FTL2008" or a.get("vid") != VERSION:
        raise Refusal("badrequest", "product %s version %s" % (a.get("product"), a.get("vid")))
    with STATE["lock"]:
        up = dict(STATE["update"])
    r = root_true()
    sub(r, "newest", bool_word(up["newest"]))
    sub(r, "lastver", up["lastver"])
    sub(r, "mustupdate", bool_word(up["mustupdate"]))
    sub(r, "whatsnew", up["whatsnew"])
    sub(r, "net_type", up["net_type"])
    for name, url in up["lines"]:
        # "name" is also sub's own parameter: the attribute is set apart.
        sub(r, "down_url", base_url() + url if url.startswith("/") else url).set("name", name)
    return xml_reply(r)


def update_folder():
    d = os.path.join(STATE["dir"], "update")
    os.makedirs(d, exist_ok=True)
    return d


@app.route("/update/<name>", methods=["GET"])
def update_file(name):
    log_request()
    fault = take_fault("update")
    path = os.path.join(update_folder(), os.path.basename(name))

    def make():
        if not os.path.isfile(path):
            return Response("not found", status=404)
        with open(path, "rb") as f:
            return Response(f.read(), status=200, mimetype="application/octet-stream")

    if fault:
        return apply_fault(fault, make)
    return make()


# ---- clubs ----------------------------------------------------------------------

def club_element(parent, cid):
    row = q1("select id, title, owner_id, category_id, description, bulletin, created, modified from clubs where id=?",
             (cid,))
    e = sub(parent, "club")
    for k, v in zip(["club_id", "title", "owner_id", "category_id", "description", "bulletin", "created", "modified"],
                    row):
        sub(e, k, v or "")
    sub(e, "album_num", q1("select count(*) from albums where branch=?", (str(cid),))[0])
    sub(e, "member_num", q1("select count(*) from club_members where club_id=?", (cid,))[0])
    sub(e, "is_action", bool_word(False))
    sub(e, "owner_jid", "%s@%s" % (row[2], STATE["domain"]))
    return e


def my_club(entry):
    user = current_user()
    r = ET.Element("Fotarin")
    created = sub(r, "created")
    for (cid,) in q("select id from clubs where owner_id=?", (user,)):
        club_element(created, cid)
    join = sub(r, "join")
    for (cid,) in q("select c.id from clubs c join club_members m on m.club_id=c.id where m.user_id=? and"
                    " c.owner_id<>?", (user, user)):
        club_element(join, cid)
    return xml_reply(r)


def club_category(entry):
    current_user()
    r = ET.Element("Fotarin")
    for cid, name in q("select id, name from club_categories order by id"):
        c = sub(r, "category")
        sub(c, "category_id", cid)
        sub(c, "category_name", name)
    return xml_reply(r)


def apply_member(entry):
    user = current_user()
    root = parse_body(entry)
    check_children(root, ["lumid", "apply_msg"], required=("lumid",))
    cid = request.args.get("club_id", "")
    if not q1("select 1 from clubs where id=? and owner_id=?", (cid, user)):
        raise Refusal("private", "not the club's owner")
    lumid = text_of(root, "lumid")
    if "@" in lumid:
        raise Refusal("badrequest", "lumid %s holds a server" % lumid)
    if not q1("select 1 from users where id=?", (lumid,)):
        raise Refusal("nouser", "no user %s" % lumid)
    return xml_reply(root_true(code=4))


def add_member(entry):
    current_user()
    cid, lumid = request.args.get("club_id", ""), request.args.get("lumid", "")
    if not q1("select 1 from clubs where id=?", (cid,)):
        raise Refusal("noclub", "no club %s" % cid)
    insert("insert into club_members (club_id, user_id) values (?,?)", (cid, lumid))
    return xml_reply(root_true())


def club_append_album(entry):
    user = current_user()
    root = parse_body(entry)
    check_children(root, ["title", "keywords", "description", "album_type", "auth_method", "auth_pass", "branch",
                          "is_downloadable", "auth_upload"], required=("title", "album_type", "branch"))
    check_auth(root)
    cid = request.args.get("club_id", "")
    if text_of(root, "branch") != cid:
        raise Refusal("badrequest", "branch is not the club")
    if not is_club_member(user, cid) and not q1("select 1 from clubs where id=? and owner_id=?", (cid, user)):
        raise Refusal("private", "not a member of club %s" % cid)
    if text_of(root, "auth_upload") not in ("", "public", "private"):
        raise Refusal("badrequest", "auth_upload %s" % text_of(root, "auth_upload"))
    cat = q1("select id from categories where user_id=? order by order_id limit 1", (user,))
    aid = insert("insert into albums (user_id, category_id, branch, title, description, keywords, auth_pass,"
                 " auth_method, album_type, is_downloadable, show_flag, is_commentable, is_music_disabled,"
                 " is_uploadable, paste_flag, cover_id, category_order_id, list_order, is_flashedit_assistance,"
                 " auth_upload) values (?,?,?,?,?,?,?,?,?,?,0,0,0,0,0,0,0,0,0,?)",
                 (user, cat[0] if cat else 0, cid, text_of(root, "title"), text_of(root, "description"),
                  text_of(root, "keywords"), text_of(root, "auth_pass"), text_of(root, "auth_method") or "public",
                  text_of(root, "album_type"), text_of(root, "is_downloadable", "0"), text_of(root, "auth_upload")))
    r = root_true()
    album_detail(r, album_row(aid))
    sub(r, "branch", cid)
    return xml_reply(r)


# ---- music ----------------------------------------------------------------------

def music_element(parent, row):
    e = sub(parent, "music")
    for k, v in zip(["music_libs_id", "music_title", "music_author", "music_url0", "music_url1", "music_url2",
                     "music_lrc"], row):
        sub(e, k, v or "")


def search_music_libs(entry):
    current_user()
    cols = "id, title, author, url0, url1, url2, lrc"
    r = ET.Element("Fotarin")
    if request.args.get("list") == "true":
        start = max(int(request.args.get("start", "0") or 0), 0)
        limit = max(int(request.args.get("limit", "10") or 10), 1)
        mid = int(request.args.get("music_libs_id", "-1") or -1)
        total = q1("select count(*) from music_libs")[0]
        cur = -1
        if mid > 0:
            pos = q1("select count(*) from music_libs where id<?", (mid,))[0]
            if q1("select 1 from music_libs where id=?", (mid,)):
                cur = pos
                start = pos // limit * limit
        sub(r, "total", total)
        sub(r, "cur_index", cur)
        for row in q("select " + cols + " from music_libs order by id limit ? offset ?", (limit, start)):
            music_element(r, row)
    else:
        kw = request.args.get("keyword", "")
        limit = max(int(request.args.get("limit", "100") or 100), 1)
        for row in q("select " + cols + " from music_libs where title like ? order by id limit ?",
                     ("%" + kw.replace("%", "") + "%", limit)):
            music_element(r, row)
        if len(r) == 0:
            r.text = true_word()
    return xml_reply(r)


# ---- system messages ------------------------------------------------------------

def broadcast_list(entry):
    current_user()
    rows = q("select title, creator, created, content from broadcasts order by id")
    r = ET.Element("Fotarin")
    r.text = true_word()
    sub(r, "msg_nums", len(rows))
    for title, creator, created, content in rows:
        m = sub(r, "msg")
        for k, v in (("title", title), ("creator", creator), ("created", created), ("content", content)):
            sub(m, k, v)
    return xml_reply(r)


# ---- logs ----------------------------------------------------------------------

@app.route("/service/server_logs.php", methods=["GET", "POST"])
def server_logs():
    log_request()
    insert("insert into logs (kind, query, body) values ('server', ?, ?)",
           (request.query_string.decode("latin-1"), request.form.get("server_logs", "")))
    return xml_reply(root_true())


@app.route("/service/software.php", methods=["GET", "POST"])
def software_log():
    log_request()
    insert("insert into logs (kind, query, body) values ('software', ?, '')", (request.query_string.decode("latin-1"),))
    return xml_reply(root_true())


# ---- service upgrade -------------------------------------------------------------

def money(text):
    """A decimal amount as an integer of ten-thousandths."""
    from decimal import Decimal, InvalidOperation
    try:
        return int((Decimal(text) * 10000).to_integral_value())
    except (InvalidOperation, TypeError, ValueError):
        return None


def money_text(units):
    from decimal import Decimal
    return "{:f}".format((Decimal(units) / 10000).normalize())


def balance_of(user):
    row = q1("select balance from wallets where user_id=?", (user,))
    return money(row[0]) if row else 0


def upgrade_route(name, handler):
    """A page of the client host: the login cookie, faults by name."""
    entry = log_request()

    def make():
        try:
            return handler(entry)
        except Refusal as r:
            return refusal(r.code, r.text)

    fault = take_fault(name)
    if fault:
        return apply_fault(fault, make)
    return make()


@app.route("/service/update_service_request.php", methods=["GET"])
def update_service_request():
    def handler(entry):
        user = current_user()
        if request.args.get("type") != "upgrade":
            raise Refusal("badrequest", "type %s" % request.args.get("type"))
        r = root_true()
        sub(r, "account_balance", money_text(balance_of(user)))
        for sid, name, price, unit, days in q("select sid, name, price, unit, expire_days from offers"
                                              " order by order_id"):
            e = sub(r, "service")
            for k, v in [("sid", sid), ("name", name), ("price", price), ("unit", unit),
                         ("service_expire_days", days)]:
                sub(e, k, v)
        return xml_reply(r)
    return upgrade_route("service.update_service_request", handler)


@app.route("/service/update_service_response.php", methods=["GET"])
def update_service_response():
    """Plain text: 0 bought, 1 system error (no such offer, a bad request),
    2 wrong password, 3 the balance does not cover the price."""
    def handler(entry):
        def answer(code):
            return Response(code, mimetype="text/plain")
        try:
            user = current_user()
        except Refusal:
            return answer("1")
        a = request.args
        offer = q1("select price from offers where sid=?", (a.get("sid", ""),))
        if not offer or a.get("transaction_number") != "1":
            return answer("1")
        if a.get("passwd", "") != q1("select password from users where id=?", (user,))[0]:
            return answer("2")
        price, balance = money(offer[0]), balance_of(user)
        if price is None or price > balance:
            return answer("3")
        q("insert or replace into wallets (user_id, balance) values (?, ?)", (user, money_text(balance - price)))
        insert("insert into purchases (user_id, sid, transaction_number, price) values (?,?,?,?)",
               (user, a["sid"], a["transaction_number"], offer[0]))
        return answer("0")
    return upgrade_route("service.update_service_response", handler)


# ---- dispatch -------------------------------------------------------------------

ENTRIES = {
    "user.user.login_action": (("POST",), login_action),
    "user.user.logout_client": (("HEAD", "GET"), logout_client),
    "user.user.info": (("GET",), user_info),
    "user.user.baseinfo": (("GET", "POST"), user_info),
    "user.user.modify": (("POST",), user_modify),
    "user.user.modify_pass": (("POST",), modify_pass),
    "album.album.category_album": (("GET",), category_album),
    "album.album.append_album": (("POST",), append_album),
    "album.album.modify_album": (("POST",), modify_album),
    "album.album.modify_album_category": (("POST",), modify_album_category),
    "album.album.remove_album": (("POST",), remove_album),
    "album.album.append_category": (("POST",), append_category),
    "album.album.modify_category": (("POST",), modify_category),
    "album.album.remove_category": (("POST",), remove_category),
    "album.album.sort": (("POST",), sort),
    "album.album.sortalbum_list": (("GET",), sortalbum_list),
    "album.album.set_coverid": (("POST",), set_coverid),
    "album.album.set_paste_album": (("GET",), set_paste_album),
    "album.album.get_album_music": (("GET",), get_album_music),
    "album.album.save_album_music": (("POST",), save_album_music),
    "album.item.get_item_list": (("GET", "POST"), get_item_list),
    "album.item.get_item_detail": (("GET",), get_item_detail),
    "album.item.modify": (("POST",), item_modify),
    "album.item.remove": (("POST",), item_remove),
    "album.item.move": (("POST",), item_move),
    "album.item.copy": (("POST",), item_move),
    "album.item.sort": (("POST",), item_sort),
    "album.pix.upload_request": (("POST",), upload_request),
    "album.pix.upload_fill": (("POST",), upload_fill),
    "album.video.upload_request": (("POST",), upload_request),
    "album.video.upload_fill": (("POST",), upload_fill),
    "album.pix.get_download_pix": (("POST",), get_download_pix),
    "album.httpupload.upload": (("POST",), http_upload),
    "sys.sys.get_ftp_info": (("GET",), get_ftp_info),
    "sys.sys.check_update": (("GET",), check_update),
    "sys.sys.broadcast_list": (("GET",), broadcast_list),
    "club.club.my_club": (("GET",), my_club),
    "club.club.get_category": (("GET",), club_category),
    "club.member.apply_member": (("POST",), apply_member),
    "club.member.add_member": (("GET",), add_member),
    "club.album.append_album": (("POST",), club_append_album),
    "club.album.remove_album": (("POST",), remove_album),
    "album..search_music_libs": (("GET",), search_music_libs),
}


@app.route("/my/index.php", methods=["GET", "POST", "HEAD"])
def api():
    entry = log_request()
    name = entry_name()
    if request.args.get("rt") != "xml":
        # The pages the program opens in the browser (registration, member
        # guide, upgrade) are on the same script without rt=xml.
        if request.method == "GET":
            return placeholder_page()
        return refusal("badrequest", "rt is not xml")
    found = ENTRIES.get(name)
    if not found:
        return refusal("badrequest", "unknown entry %s" % name)
    methods, handler = found
    if request.method not in methods:
        return refusal("badrequest", "%s is not sent by %s" % (name, request.method))

    def make():
        try:
            return handler(entry)
        except Refusal as r:
            return refusal(r.code, r.text)
        except Exception:
            traceback.print_exc()
            r = ET.Element("Fotarin")
            r.text = false_word()
            sub(r, "ErrorCode", "internal")
            return xml_reply(r, status=500)

    fault = take_fault(name)
    if fault:
        return apply_fault(fault, make)
    return make()


# ---- web pages ------------------------------------------------------------------

def placeholder_page():
    """A plain page for an address of the service's web site: the program
    opens these in the browser (home page, forum, personal space, help,
    registration, member pages); the stand-in has no site behind them."""
    where = request.full_path if request.query_string else request.path
    body = ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Snapora</title></head>\n"
            "<body><h1>Snapora</h1><p>This page of the service is not part of the stand-in.</p>"
            "<p><code>%s</code></p></body></html>\n" % html_escape(where))
    return Response(body, status=200, mimetype="text/html")


def html_escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


@app.route("/", defaults={"path": ""}, methods=["GET"])
@app.route("/<path:path>", methods=["GET"])
def web_page(path):
    log_request()
    if path.startswith("_test/") or path.startswith("files/") or path.startswith("update/"):
        return Response("not found", status=404)
    return placeholder_page()


# ---- test control ---------------------------------------------------------------

def control_only():
    if not STATE["test_control"]:
        return Response("not found", status=404)
    return None


@app.route("/_test/fault", methods=["POST"])
def test_fault():
    denied = control_only()
    if denied:
        return denied
    f = {"entry": request.form["entry"], "kind": request.form["kind"], "count": int(request.form.get("count", "1")),
         "arg": request.form.get("arg", "")}
    with STATE["log_lock"]:
        STATE["faults"].append(f)
    return "ok\n"


@app.route("/_test/user", methods=["POST"])
def test_user():
    """An account of the test's own: id, password, and the errorcode every
    login of it gets (0 for none)."""
    denied = control_only()
    if denied:
        return denied
    f = request.form
    make_user(f["id"], f["password"], f.get("nick", f["id"]))
    q("update users set login_error=? where id=?", (int(f.get("error", "0")), f["id"]))
    if f.get("chat") == "1":
        register_chat_account(f["id"], f["password"])
    return "ok\n"


@app.route("/_test/upgrade", methods=["POST"])
def test_upgrade():
    """A user's balance (user, balance), and the offers when given as
    offer=sid|name|price|unit|days lines (nooffers clears them)."""
    denied = control_only()
    if denied:
        return denied
    f = request.form
    if "user" in f:
        q("insert or replace into wallets (user_id, balance) values (?, ?)", (f["user"], f.get("balance", "0")))
    if "offer" in f or "nooffers" in f:
        q("delete from offers")
        for i, line in enumerate(f.getlist("offer")):
            sid, name, price, unit, days = (line.split("|") + [""] * 5)[:5]
            insert("insert into offers (sid, name, price, unit, expire_days, order_id) values (?,?,?,?,?,?)",
                   (sid, name, price, unit, days, i))
    return "ok\n"


@app.route("/_test/clear", methods=["POST"])
def test_clear():
    denied = control_only()
    if denied:
        return denied
    with STATE["log_lock"]:
        STATE["requests"].clear()
        STATE["faults"].clear()
    return "ok\n"


@app.route("/_test/upload", methods=["POST"])
def test_upload():
    denied = control_only()
    if denied:
        return denied
    up = STATE["upload"]
    for k in ("upload_large", "upload_original"):
        if k in request.form:
            up[k] = read_bool(request.form[k])
    if "upload_length" in request.form:
        up["upload_length"] = request.form["upload_length"]
    if "encrypt" in request.form:
        v = request.form["encrypt"]
        up["encrypt"] = None if v == "auto" else read_bool(v)
    return "ok\n"


@app.route("/_test/update", methods=["POST"])
def test_update():
    """The offer: newest, lastver, mustupdate, whatsnew, net_type and lines
    ("name|url" each); or a file for /update/ (name, hex of its bytes)."""
    denied = control_only()
    if denied:
        return denied
    f = request.form
    if "file" in f:
        name = f["file"]
        if os.path.basename(name) != name or name in ("", ".", ".."):
            return Response("bad name", status=400)
        with open(os.path.join(update_folder(), name), "wb") as out:
            out.write(bytes.fromhex(f.get("hex", "")))
        return "ok\n"
    with STATE["lock"]:
        up = STATE["update"]
        for k in ("newest", "mustupdate"):
            if k in f:
                up[k] = read_bool(f[k])
        for k in ("lastver", "whatsnew", "net_type"):
            if k in f:
                up[k] = f[k]
        if "line" in f or "nolines" in f:
            up["lines"] = [tuple(x.split("|", 1)) for x in f.getlist("line")]
    return "ok\n"


@app.route("/_test/requests")
def test_requests():
    denied = control_only()
    if denied:
        return denied
    r = ET.Element("requests")
    with STATE["log_lock"]:
        entries = list(STATE["requests"])
    for i, e in enumerate(entries):
        x = sub(r, "request", n=i, method=e["method"], url=e["url"], cookie=int(e["cookie"]), range=e["range"])
        sub(x, "body", e["body"].decode("latin-1"))
        sub(x, "xml", e["xml"])
    return xml_reply(r)


@app.route("/_test/state")
def test_state():
    denied = control_only()
    if denied:
        return denied
    r = ET.Element("state")
    for table, cols in [("categories", "id, user_id, title, order_id"),
                        ("albums", ALBUM_COLS), ("items", ITEM_COLS + ", sha_thumb, sha_normal, sha_large"),
                        ("clubs", "id, title, owner_id"), ("logs", "id, kind, query, body"),
                        ("purchases", "id, user_id, sid, transaction_number, price")]:
        t = sub(r, table)
        names = [c.strip() for c in cols.split(",")]
        for row in q("select %s from %s order by id" % (cols, table)):
            sub(t, "row", **{n: "" if v is None else v for n, v in zip(names, row)})
    return xml_reply(r)


# ---- seed -----------------------------------------------------------------------

def make_user(uid, password, nick, level=1, email=""):
    insert("insert or replace into users (id, password, nick, level, level_name, descr, face_id, user_type, validate,"
           " bulletin, email, mobile, gender, age, homepage, access) values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
           (uid, password, nick, level, "普通会员", "", 3, "normal", secrets.token_hex(8), "", email, "", "none", 0, "",
            "public"))


def add_picture(album_id, title, fmt, size, color, exif=False, order=0):
    from PIL import Image, ImageDraw
    suffix = secrets.token_hex(3)
    ext = {"JPEG": "jpg", "PNG": "png", "GIF": "gif"}[fmt]
    iid = insert("insert into items (album_id, type, title, suffix, key, order_id, path, zps_id, normal_type,"
                 " large_type, large, size, width, height, exif_date, state, visits) values"
                 " (?, 'pix', ?, ?, ?, ?, '/demo/', ?, ?, ?, 1, 0, ?, ?, ?, 'filled', 0)",
                 # a file server of its own, as the service's pictures have
                 (album_id, title, suffix, secrets.token_hex(16).upper(), order,
                  STATE["hosts"][0]["id"] if STATE["hosts"] else "", ext, ext, size[0], size[1],
                  "2009-01-08 10:20:30" if exif else ""))
    big = Image.new("RGB", size, color)
    d = ImageDraw.Draw(big)
    d.rectangle([size[0] // 4, size[1] // 4, size[0] * 3 // 4, size[1] * 3 // 4], outline=(255, 255, 255), width=5)
    d.text((10, 10), "pix %d" % order, fill=(255, 255, 255))
    it = item_dict(iid)
    out = {}
    for kind, box in [("large", size), ("normal", (640, 480)), ("thumb", (120, 90))]:
        im = big.copy()
        im.thumbnail(box)
        buf = io.BytesIO()
        save_fmt = "JPEG" if kind == "thumb" else fmt
        kw = {}
        if save_fmt == "JPEG" and exif:
            ex = im.getexif()
            ex[0x010F] = "Fotarin Test"
            ex[0x0110] = "Stand-in Camera"
            ex[0x0132] = "2009:01:08 10:20:30"
            kw["exif"] = ex.tobytes()
        if save_fmt == "GIF":
            im = im.convert("P")
        im.save(buf, save_fmt, **kw)
        out[kind] = buf.getvalue()
    names = item_names(it)
    for k, n in names.items():
        with open(os.path.join(album_dir(album_id), n), "wb") as f:
            f.write(out[k])
    q("update items set size=?, sha_thumb=?, sha_normal=?, sha_large=? where id=?",
      (len(out["large"]), hashlib.sha256(out["thumb"]).hexdigest(), hashlib.sha256(out["normal"]).hexdigest(),
       hashlib.sha256(out["large"]).hexdigest(), iid))
    return iid


def seed_demo():
    # A folder seeded before keeps its data (and what the program changed).
    if q1("select 1 from users where id='demo'"):
        return
    # The login dialog takes an account number or a mailbox: the demo
    # accounts sign in by their mailboxes.
    make_user("demo", "demo123", "演示用户", level=2, email="demo@fotarin.test")
    make_user("friend", "friend123", "朋友", email="friend@fotarin.test")
    q("insert or replace into wallets (user_id, balance) values ('demo', '120')")
    for i, offer in enumerate([("vip30", "VIP会员一个月", "30", "月", "30"), ("vip365", "VIP会员一年", "300", "年", "365"),
                               ("space1g", "相册空间1G", "50.5", "年", "365")]):
        insert("insert or replace into offers (sid, name, price, unit, expire_days, order_id) values (?,?,?,?,?,?)",
               offer + (i,))
    cats = [insert("insert into categories (user_id, title, order_id) values ('demo', ?, ?)", (t, i))
            for i, t in enumerate(["家庭", "旅行", "C++ 100% & 家"])]

    def album(cat, title, atype="pix", method="public", password="", branch="", down="-1"):
        return insert("insert into albums (user_id, category_id, branch, title, description, keywords, auth_pass,"
                      " auth_method, album_type, is_downloadable, show_flag, is_commentable, is_music_disabled,"
                      " is_uploadable, paste_flag, cover_id, category_order_id, list_order, is_flashedit_assistance)"
                      " values ('demo',?,?,?,?,?,?,?,?,?,0,1,0,1,0,0,0,0,0)",
                      (cat, branch, title, "演示相册", "demo", password, method, atype, down))

    pictures = album(cats[0], "十二张照片")
    colors = [(200, 40, 40), (40, 160, 40), (40, 40, 200), (180, 140, 20)]
    for i in range(12):
        fmt = ["JPEG", "PNG", "GIF"][i % 3]
        add_picture(pictures, "照片%02d" % (i + 1), fmt, (800, 600), colors[i % 4], exif=fmt == "JPEG", order=i)
    q("update albums set cover_id=(select min(id) from items where album_id=?) where id=?", (pictures, pictures))
    locked = album(cats[1], "密码相册", method="auth", password="secret")
    add_picture(locked, "锁着的照片", "JPEG", (400, 300), (90, 90, 90))
    album(cats[1], "视频相册", atype="video")
    club = insert("insert into clubs (title, owner_id, category_id, description, bulletin, created, modified)"
                  " values (?, 'demo', '1', ?, '', '2009-01-08 10:20:30', '2009-01-09 08:00:00')",
                  ("摄影吧", "演示俱乐部"))
    insert("insert into club_members (club_id, user_id) values (?, 'demo')", (club,))
    insert("insert into club_members (club_id, user_id) values (?, 'friend')", (club,))
    album(cats[2], "俱乐部相册", branch=str(club))
    for cid, name in [(1, "摄影"), (2, "旅游"), (3, "生活")]:
        insert("insert or replace into club_categories (id, name) values (?, ?)", (cid, name))
    if not q1("select count(*) from broadcasts")[0]:
        for title, created, content in [
                ("欢迎使用Snapora2009", "2009-01-08 09:00:00",
                 "欢迎使用新版客户端。使用帮助见 %s/pages/index.php?file=help" % base_url()),
                ("相册空间升级", "2009-01-09 10:30:00", "即日起每个相册可以存放更多照片。"),
                ("系统维护通知", "2009-01-10 23:00:00", "本周六凌晨两点到四点系统维护，期间不能上传照片。")]:
            insert("insert into broadcasts (title, creator, created, content) values (?,?,?,?)",
                   (title, "Snapora管理员", created, content))
    for i in range(60):
        insert("insert into music_libs (title, author, url0, url1, url2, lrc) values (?,?,?,?,?,?)",
               ("歌曲%02d" % (i + 1), "作者%d" % (i % 7), "%s/music/%d.mp3" % (base_url(), i + 1), "", "",
                "%s/music/%d.lrc" % (base_url(), i + 1)))


# ---- file servers ----------------------------------------------------------------

def parse_ftp(option):
    hid, _, rest = option.partition("=")
    parts = rest.split(":")
    if not hid or len(parts) < 5:
        raise SystemExit("--ftp id=host:port:user:password:folder[:tls], not %s" % option)
    return {"id": hid, "host": parts[0], "port": parts[1], "user": parts[2], "password": parts[3],
            "folder": parts[4], "tls": len(parts) > 5 and parts[5] == "tls"}


def start_builtin_ftp(folder):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import ThreadedFTPServer
    os.makedirs(folder, exist_ok=True)
    user, password = "zps", secrets.token_hex(6)
    auth = DummyAuthorizer()
    auth.add_user(user, password, folder, perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = auth
    handler.passive_ports = None
    server = ThreadedFTPServer(("127.0.0.1", 0), handler)
    port = server.socket.getsockname()[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return {"id": str(len(STATE["hosts"]) + 1), "host": "127.0.0.1", "port": str(port), "user": user,
            "password": password, "folder": folder, "tls": False}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--dir", required=True)
    ap.add_argument("--seed", choices=["demo", "none"], default="none")
    ap.add_argument("--test-control", action="store_true")
    ap.add_argument("--ftp", action="append", default=[])
    ap.add_argument("--builtin-ftp", action="store_true")
    ap.add_argument("--domain", default="example.test")
    ap.add_argument("--prosodyctl-config", default="")
    ap.add_argument("--jabber-port", default="5222")
    args = ap.parse_args()
    STATE["prosodyctl_config"] = args.prosodyctl_config
    STATE["jabber_port"] = args.jabber_port
    os.makedirs(args.dir, exist_ok=True)
    STATE["dir"] = args.dir
    STATE["domain"] = args.domain
    STATE["test_control"] = args.test_control
    conn = sqlite3.connect(os.path.join(args.dir, "standin.db"), check_same_thread=False)
    conn.executescript(SCHEMA)
    STATE["db"] = conn
    for option in args.ftp:
        STATE["hosts"].append(parse_ftp(option))
    if args.builtin_ftp:
        STATE["hosts"].append(start_builtin_ftp(os.path.join(args.dir, "ftp")))

    from werkzeug.serving import make_server
    server = make_server("127.0.0.1", args.port, app, threaded=True)
    STATE["port"] = server.server_port
    if args.seed == "demo":
        seed_demo()
    with open(os.path.join(args.dir, "port.txt"), "w") as f:
        f.write("%d\n" % STATE["port"])
    with open(os.path.join(args.dir, "hosts.txt"), "w") as f:
        for h in STATE["hosts"]:
            f.write("%s %s %s %s %s\n" % (h["id"], h["host"], h["port"], h["user"], h["folder"]))
    print("service stand-in at %s" % base_url(), flush=True)
    if args.seed == "demo":
        print("account demo, password demo123 (also friend / friend123); they sign in by mailbox too:"
              " demo@fotarin.test, friend@fotarin.test", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
