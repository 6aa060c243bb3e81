// The page's service worker: it keeps every file of the game, so that after one
// visit the page starts and plays with the network off, and it can be installed to a
// home screen. Each build names its files' digest below; a new build is a new worker
// that fetches the new files whole into a cache of their own, then drops the old
// cache, so a page is never served half of one version and half of another.
"use strict";
var kVersion = "@GLOAM_PAGE_DIGEST@";
var kCache = "gloamwick-" + kVersion;
var kFiles = [
  "./", "index.html", "page.js", "touch.js", "visit.js", "together.js", "page.css", "manifest.webmanifest",
  "gloamwick.js", "gloamwick.wasm", "gloamwick.data",
  "icons/gloamwick.svg", "icons/gloamwick-32.png", "icons/gloamwick-128.png", "icons/gloamwick-256.png"
];

self.addEventListener("install", function (event) {
  event.waitUntil(caches.open(kCache).then(function (cache) {
    // Past the browser's own cache: the files of this version, not of the last.
    return cache.addAll(kFiles.map(function (name) { return new Request(name, {cache: "reload"}); }));
  }).then(function () { return self.skipWaiting(); }));
});

self.addEventListener("activate", function (event) {
  event.waitUntil(caches.keys().then(function (names) {
    return Promise.all(names.filter(function (name) {
      return name.indexOf("gloamwick-") === 0 && name !== kCache;
    }).map(function (name) { return caches.delete(name); }));
  }).then(function () { return self.clients.claim(); }));
});

self.addEventListener("fetch", function (event) {
  var request = event.request;
  if (request.method !== "GET" || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(caches.open(kCache).then(function (cache) {
    return cache.match(request, {ignoreSearch: true}).then(function (kept) {
      return kept || fetch(request);
    });
  }));
});
