// Seeds a running network through the PDS's public XRPC API (plain fetch, as a
// client would), then waits until the AppView shows it all, and writes what it
// made to $SEED_OUT as JSON.
//
//   alice, bob, carol, dave (<name>.test, password "pw-<name>-vantry")
//   bob, carol and dave follow alice; alice follows bob; dave follows bob and carol
//   alice: post1 (plain), post2 (link, mention and tag facets), post3 (external
//          card), post4 (image with alt text)
//   bob replies to post1, alice answers bob (a thread three deep), bob quotes
//   post2, carol quotes post1 with an image, bob mentions alice, bob likes and
//   reposts post1, carol reposts post1, alice likes bob's reply.
//
// Usage: node seed.mjs [PDS_URL]   Env: SEED_OUT (default ./run/seed.json)
import { mkdirSync, writeFileSync } from 'node:fs'
import { dirname, resolve } from 'node:path'

const PDS = (process.argv[2] || process.env.PDS_URL || 'http://localhost:2683').replace(/\/$/, '')
const OUT = resolve(process.env.SEED_OUT || new URL('./run/seed.json', import.meta.url).pathname)
const DEADLINE_MS = Number(process.env.SEED_WAIT_MS || 60_000)

async function xrpc(method, nsid, { token, body, params, raw, type } = {}) {
  const url = new URL(`${PDS}/xrpc/${nsid}`)
  for (const [k, v] of Object.entries(params || {})) url.searchParams.set(k, v)
  const headers = {}
  if (token) headers.authorization = `Bearer ${token}`
  let payload
  if (raw !== undefined) { headers['content-type'] = type; payload = raw }
  else if (body !== undefined) { headers['content-type'] = 'application/json'; payload = JSON.stringify(body) }
  const res = await fetch(url, { method, headers, body: payload, signal: AbortSignal.timeout(20_000) })
  const text = await res.text()
  let json
  try { json = text ? JSON.parse(text) : {} } catch { json = { raw: text } }
  return { status: res.status, json }
}
const must = (r, what) => {
  if (r.status !== 200) throw new Error(`${what}: HTTP ${r.status} ${JSON.stringify(r.json).slice(0, 300)}`)
  return r.json
}

async function account(name, displayName) {
  const handle = `${name}.test`
  const password = `pw-${name}-vantry`
  let r = await xrpc('POST', 'com.atproto.server.createAccount', {
    body: { handle, email: `${name}@example.test`, password },
  })
  if (r.status !== 200) {
    r = await xrpc('POST', 'com.atproto.server.createSession', { body: { identifier: handle, password } })
  }
  const s = must(r, `account ${handle}`)
  const who = { name, handle, password, did: s.did, accessJwt: s.accessJwt }
  must(await xrpc('POST', 'com.atproto.repo.putRecord', {
    token: who.accessJwt,
    body: { repo: who.did, collection: 'app.bsky.actor.profile', rkey: 'self',
      record: { $type: 'app.bsky.actor.profile', displayName, description: `${displayName}, a seeded test user` } },
  }), `profile ${handle}`)
  return who
}

const now = () => new Date().toISOString()
async function create(who, collection, record) {
  const j = must(await xrpc('POST', 'com.atproto.repo.createRecord', {
    token: who.accessJwt,
    body: { repo: who.did, collection, record: { $type: collection, createdAt: now(), ...record } },
  }), `createRecord ${collection} by ${who.handle}`)
  return { uri: j.uri, cid: j.cid }
}
const bytes = (s) => Buffer.byteLength(s, 'utf8')
function facet(text, part, feature) {
  const at = text.indexOf(part)
  const start = bytes(text.slice(0, at))
  return { index: { byteStart: start, byteEnd: start + bytes(part) }, features: [feature] }
}

// A 2x2 PNG: enough for the AppView to describe it as an image.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==',
  'base64')
async function image(who, alt) {
  const j = must(await xrpc('POST', 'com.atproto.repo.uploadBlob', { token: who.accessJwt, raw: PNG, type: 'image/png' }),
    'uploadBlob')
  return { $type: 'app.bsky.embed.images', images: [{ image: j.blob, alt, aspectRatio: { width: 2, height: 2 } }] }
}

const t0 = Date.now()
const alice = await account('alice', 'Alice')
const bob = await account('bob', 'Bob')
const carol = await account('carol', 'Carol')
const dave = await account('dave', 'Dave')

await create(bob, 'app.bsky.graph.follow', { subject: alice.did })
await create(carol, 'app.bsky.graph.follow', { subject: alice.did })
await create(dave, 'app.bsky.graph.follow', { subject: alice.did })
await create(alice, 'app.bsky.graph.follow', { subject: bob.did })
await create(dave, 'app.bsky.graph.follow', { subject: bob.did })
await create(dave, 'app.bsky.graph.follow', { subject: carol.did })

const post1 = await create(alice, 'app.bsky.feed.post', { text: 'Hello from alice (post 1)', langs: ['en'] })
const text2 = 'Facets: see https://example.com/page and @bob.test about #vantry'
const post2 = await create(alice, 'app.bsky.feed.post', {
  text: text2,
  facets: [
    facet(text2, 'https://example.com/page', { $type: 'app.bsky.richtext.facet#link', uri: 'https://example.com/page' }),
    facet(text2, '@bob.test', { $type: 'app.bsky.richtext.facet#mention', did: bob.did }),
    facet(text2, '#vantry', { $type: 'app.bsky.richtext.facet#tag', tag: 'vantry' }),
  ],
})
const post3 = await create(alice, 'app.bsky.feed.post', {
  text: 'A link card',
  embed: { $type: 'app.bsky.embed.external',
    external: { uri: 'https://example.com/article', title: 'An article', description: 'About things' } },
})
const post4 = await create(alice, 'app.bsky.feed.post', { text: 'A picture', embed: await image(alice, 'Four grey pixels') })
const reply = await create(bob, 'app.bsky.feed.post', { text: 'Reply from bob', reply: { root: post1, parent: post1 } })
const reply2 = await create(alice, 'app.bsky.feed.post', { text: 'Alice answers bob', reply: { root: post1, parent: reply } })
const quote = await create(bob, 'app.bsky.feed.post', {
  text: 'Bob quotes alice', embed: { $type: 'app.bsky.embed.record', record: post2 },
})
const quoteMedia = await create(carol, 'app.bsky.feed.post', {
  text: 'Carol quotes with a picture',
  embed: { $type: 'app.bsky.embed.recordWithMedia', record: { $type: 'app.bsky.embed.record', record: post1 },
    media: await image(carol, 'Carol pixels') },
})
const mtext = '@alice.test are you there?'
const mention = await create(bob, 'app.bsky.feed.post', {
  text: mtext, facets: [facet(mtext, '@alice.test', { $type: 'app.bsky.richtext.facet#mention', did: alice.did })],
})
const like = await create(bob, 'app.bsky.feed.like', { subject: post1 })
const repostBob = await create(bob, 'app.bsky.feed.repost', { subject: post1 })
const repostCarol = await create(carol, 'app.bsky.feed.repost', { subject: post1 })
const likeReply = await create(alice, 'app.bsky.feed.like', { subject: reply })

// The AppView follows the PDS firehose: wait until it shows what the tests read.
const deadline = Date.now() + DEADLINE_MS
for (;;) {
  const th = await xrpc('GET', 'app.bsky.feed.getPostThread', { token: bob.accessJwt, params: { uri: post1.uri } })
  const n = await xrpc('GET', 'app.bsky.notification.listNotifications', { token: alice.accessJwt, params: { limit: '100' } })
  const tl = await xrpc('GET', 'app.bsky.feed.getTimeline', { token: dave.accessJwt, params: { limit: '100' } })
  // This seed's own records, so that a network seeded before does not count.
  const seen = new Set((n.json.notifications || []).map((x) => x.uri))
  const wanted = [reply, quote, quoteMedia, mention, like, repostBob, repostCarol].map((x) => x.uri)
  const p = th.json?.thread?.post
  const reposts = (tl.json.feed || []).filter((x) => x.reason && x.post?.uri === post1.uri).length
  if (th.status === 200 && (th.json.thread.replies || []).length >= 1 && p?.likeCount >= 1 && p?.repostCount >= 2 &&
      wanted.every((u) => seen.has(u)) && reposts >= 2) break
  if (Date.now() > deadline) {
    throw new Error(`AppView did not index the seed in time: ${wanted.filter((u) => !seen.has(u))} reposts ${reposts}`)
  }
  await new Promise((res) => setTimeout(res, 150))
}

const pub = ({ handle, password, did }) => ({ handle, password, did })
const out = {
  pds: PDS,
  alice: pub(alice), bob: pub(bob), carol: pub(carol), dave: pub(dave),
  post1, post2, post3, post4, reply, reply2, quote, quoteMedia, mention, like, repostBob, repostCarol, likeReply,
  seedMs: Date.now() - t0,
}
mkdirSync(dirname(OUT), { recursive: true })
writeFileSync(OUT, JSON.stringify(out, null, 2) + '\n')
console.log(`seeded in ${out.seedMs} ms`)
