// The composer's rich-text editor: tiptap's starter kit, the atomic quote and signature blocks
// shown through script-less frames, the quote's fold, the caret rule of an empty draft, the
// floating format bar with its link field, and the editor's context menu.
import {
  Editor,
  Extension,
  Node,
  createDocument,
  getHTMLFromFragment,
  mergeAttributes,
} from '@tiptap/core';
import Placeholder from '@tiptap/extension-placeholder';
import { EditorState, Plugin, PluginKey, TextSelection } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';
import StarterKit from '@tiptap/starter-kit';
import {
  allowedLink,
  attributionPair,
  cleanHtml,
  hasMessage,
  paragraphsOf,
  textOfHtml,
  textOfHtmlText,
  toMailHtml,
  toPlainText,
} from './mail-body.js';
import { cssScale } from '../components/appearance.js';
import { popupMenu } from './native-menu.js';

const GAP = 8;
// Blanks are the user's text: a signature's "-- " keeps its blank.
const parseOptions = { preserveWhitespace: true };

const Signature = Node.create({
  name: 'signature',
  group: 'block',
  atom: true,
  selectable: true,
  parseHTML: () => [{ tag: 'div[data-signature]' }],
  renderHTML: () => ['div', { 'data-signature': '' }],
  addNodeView() {
    return () => {
      const dom = document.createElement('div');
      dom.className = 'compose-signature';
      dom.contentEditable = 'false';
      const frame = document.createElement('iframe');
      frame.title = 'Signature';
      frame.setAttribute('sandbox', 'allow-same-origin');
      dom.append(frame);
      this.options.loadSignature?.(frame);
      return { dom, ignoreMutation: () => true, stopEvent: () => false };
    };
  },
  addOptions: () => ({ loadSignature: null }),
});

const Quote = Node.create({
  name: 'quote',
  group: 'block',
  atom: true,
  selectable: true,
  addOptions: () => ({ loadQuote: null }),
  addAttributes() {
    return {
      html: {
        default: '',
        parseHTML: (element) =>
          cleanHtml(
            element.hasAttribute('data-quote')
              ? element.getAttribute('data-quote')
              : element.innerHTML,
          ),
        renderHTML: (attrs) => ({ 'data-quote': attrs.html }),
      },
      text: {
        default: '',
        parseHTML: (element) =>
          element.getAttribute('data-text') ??
          (element.hasAttribute('data-quote')
            ? textOfHtmlText(element.getAttribute('data-quote'))
            : textOfHtml(element)),
        renderHTML: (attrs) => ({ 'data-text': attrs.text }),
      },
    };
  },
  parseHTML: () => [{ tag: 'div[data-quote]' }, { tag: 'blockquote.gmail_quote', priority: 60 }],
  renderHTML: ({ HTMLAttributes }) => ['div', mergeAttributes(HTMLAttributes)],
  addNodeView() {
    return ({ node }) => {
      const dom = document.createElement('div');
      dom.className = 'compose-quote';
      dom.contentEditable = 'false';
      const frame = document.createElement('iframe');
      frame.title = 'Quoted email';
      dom.append(frame);
      this.options.loadQuote?.(frame, node.attrs.html);
      return { dom, ignoreMutation: () => true };
    };
  },
});

const foldKey = new PluginKey('quoteFold');

function foldToggle(folded, flip) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'quote-toggle';
  button.textContent = '•••';
  button.title = folded ? 'Show quoted text' : 'Hide quoted text';
  button.setAttribute('aria-expanded', String(!folded));
  button.contentEditable = 'false';
  // Pressing it keeps the editor's focus and selection.
  button.addEventListener('mousedown', (event) => event.preventDefault());
  button.addEventListener('click', (event) => {
    event.preventDefault();
    flip();
  });
  return button;
}

const QuoteFold = Extension.create({
  name: 'quoteFold',
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: foldKey,
        state: {
          init: () => true,
          apply: (tr, folded) => tr.getMeta(foldKey) ?? folded,
        },
        props: {
          decorations(state) {
            const pair = attributionPair(state.doc);
            if (!pair) return DecorationSet.empty;
            const folded = foldKey.getState(state);
            const flip = (view) =>
              view.dispatch(view.state.tr.setMeta(foldKey, !foldKey.getState(view.state)));
            const decorations = [
              Decoration.widget(pair.attribution, (view) => foldToggle(folded, () => flip(view)), {
                side: -1,
                ignoreSelection: true,
                stopEvent: () => true,
                key: folded ? 'folded' : 'open',
              }),
            ];
            if (folded) {
              for (const at of [pair.attribution, pair.quote]) {
                const node = state.doc.nodeAt(at);
                decorations.push(
                  Decoration.node(at, at + node.nodeSize, { class: 'quote-folded' }),
                );
              }
            }
            return DecorationSet.create(state.doc, decorations);
          },
        },
      }),
    ];
  },
});

// An empty draft types on its top line wherever it is clicked.
const CaretRule = Extension.create({
  name: 'caretRule',
  addProseMirrorPlugins() {
    return [
      new Plugin({
        appendTransaction(_, __, state) {
          const { selection, doc } = state;
          if (!selection.empty || hasMessage(doc)) return null;
          const { $from } = selection;
          if ($from.depth !== 1 || $from.index(0) === 0) return null;
          if ($from.parent.content.size !== 0 || !$from.parent.isTextblock) return null;
          const first = doc.firstChild;
          if (!first || first.type.name !== 'paragraph') return null;
          return state.tr.setSelection(TextSelection.create(doc, 1));
        },
      }),
    ];
  },
});

// The address a typed link field means: nothing, the text itself when it carries a scheme, a
// mail address, or a web address.
export function linkAddress(input) {
  const text = String(input ?? '').trim();
  if (text === '') return '';
  if (/^[a-z][a-z0-9+.-]*:/i.test(text)) return text;
  const at = text.indexOf('@');
  if (!/[/\s]/.test(text) && at > 0 && at < text.length - 1) return 'mailto:' + text;
  return 'https://' + text;
}

const toggles = {
  bold: (chain) => chain.toggleBold(),
  italic: (chain) => chain.toggleItalic(),
  underline: (chain) => chain.toggleUnderline(),
  bulletList: (chain) => chain.toggleBulletList(),
  orderedList: (chain) => chain.toggleOrderedList(),
  blockquote: (chain) => chain.toggleBlockquote(),
};

// The editor of the composer: made once and reused for every draft.
export class ComposerEditor {
  static toPlainText = toPlainText;
  static toMailHtml = toMailHtml;
  static paragraphsOf = paragraphsOf;
  static textOfHtml = textOfHtml;
  static textOfHtmlText = textOfHtmlText;
  static hasMessage = hasMessage;

  constructor({ body, bar, onChange, loadSignature, loadQuote }) {
    this.bar = bar;
    this.linkInput = bar.querySelector('input');
    this.linking = false;
    this.editor = new Editor({
      element: body,
      extensions: [
        StarterKit.configure({
          heading: false,
          codeBlock: false,
          code: false,
          link: {
            openOnClick: false,
            autolink: true,
            linkOnPaste: true,
            isAllowedUri: (url) => allowedLink(url),
            shouldAutoLink: (url) =>
              allowedLink(/^[a-z][a-z0-9+.-]*:/i.test(url) ? url : 'https://' + url),
          },
        }),
        Placeholder.configure({ placeholder: 'Write your message…', showOnlyCurrent: false }),
        Signature.configure({ loadSignature }),
        Quote.configure({ loadQuote }),
        QuoteFold,
        CaretRule,
        Extension.create({
          name: 'composerKeys',
          priority: 1000,
          addKeyboardShortcuts: () => ({
            'Mod-Enter': () => true,
            'Mod-k': () => {
              this.startLink();
              return true;
            },
          }),
        }),
      ],
      parseOptions,
      editorProps: {
        attributes: { class: 'compose-editor', 'aria-label': 'Message', spellcheck: 'true' },
        transformPastedHTML: (html) => cleanHtml(html),
      },
      onUpdate: () => onChange?.(),
      onTransaction: () => {
        this.markMessage();
        this.updateBar();
      },
      onBlur: ({ event }) => {
        if (!bar.contains(event.relatedTarget)) this.updateBar();
      },
    });
    this.markMessage();
    this.wireBar();
    this.editor.view.dom.addEventListener('contextmenu', (event) => this.contextMenu(event));
  }

  get doc() {
    return this.editor.state.doc;
  }

  markMessage() {
    this.editor.view.dom.classList.toggle('has-message', hasMessage(this.doc));
  }

  setContent(html) {
    this.editor.commands.setContent(html, { emitUpdate: false, parseOptions });
    this.foldQuote();
  }

  // Another draft in the same editor: a fresh state first, so undo never brings back the text of
  // the one before, and its quote starts folded.
  startDraft(html) {
    const { editor } = this;
    const { doc, plugins } = editor.state;
    editor.view.updateState(EditorState.create({ doc, plugins }));
    editor
      .chain()
      .setMeta('addToHistory', false)
      .setContent(html, { emitUpdate: false, parseOptions })
      .run();
  }

  foldQuote() {
    this.editor.view.dispatch(this.editor.state.tr.setMeta(foldKey, true));
  }

  caretToStart() {
    this.editor.commands.setTextSelection(1);
  }

  focusStart() {
    this.editor.commands.focus('start');
  }

  // A piece of HTML as the editor itself would write it.
  normalise(html) {
    if (!html) return '';
    const { schema } = this.editor;
    return getHTMLFromFragment(createDocument(html, schema, parseOptions).content, schema);
  }

  getHTML() {
    return this.editor.getHTML();
  }

  getText() {
    return this.editor.getText();
  }

  focused() {
    return this.editor.isFocused;
  }

  // The bar's buttons and link field.
  wireBar() {
    const bar = this.bar;
    bar.addEventListener('mousedown', (event) => {
      if (event.target !== this.linkInput) event.preventDefault();
    });
    bar.addEventListener('click', (event) => {
      const cmd = event.target.closest('[data-cmd]')?.dataset.cmd;
      if (!cmd) return;
      if (cmd === 'link') this.startLink();
      else toggles[cmd]?.(this.editor.chain().focus()).run();
    });
    this.linkInput.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && !event.metaKey && !event.ctrlKey) {
        event.preventDefault();
        this.applyLink();
      } else if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        this.endLink();
        this.editor.commands.focus();
      }
    });
    this.linkInput.addEventListener('blur', () => {
      if (this.linking) this.endLink();
    });
  }

  startLink() {
    this.linking = true;
    this.bar.classList.add('linking');
    this.linkInput.value = this.editor.getAttributes('link').href ?? '';
    this.updateBar();
    this.linkInput.focus();
    this.linkInput.select();
  }

  endLink() {
    this.linking = false;
    this.bar.classList.remove('linking');
    this.updateBar();
  }

  applyLink() {
    const input = this.linkInput.value.trim();
    const href = linkAddress(input);
    const chain = this.editor.chain().focus().extendMarkRange('link');
    if (href && allowedLink(href)) {
      const { empty } = this.editor.state.selection;
      if (empty && !this.editor.isActive('link'))
        chain.insertContent({
          type: 'text',
          text: input,
          marks: [{ type: 'link', attrs: { href } }],
        });
      else chain.setLink({ href });
    } else if (!href) {
      chain.unsetLink();
    }
    chain.run();
    this.endLink();
  }

  updateBar() {
    const { bar, editor } = this;
    const show = this.linking || (!editor.state.selection.empty && editor.isFocused);
    bar.hidden = !show;
    if (!show) return;
    for (const button of bar.querySelectorAll('[data-cmd]')) {
      const cmd = button.dataset.cmd;
      button.classList.toggle(
        'on',
        cmd !== 'link' ? editor.isActive(cmd) : editor.isActive('link'),
      );
    }
    const { from, to } = editor.state.selection;
    let start;
    let end;
    try {
      start = editor.view.coordsAtPos(from);
      end = editor.view.coordsAtPos(to);
    } catch {
      return;
    }
    const { rect, pointer } = cssScale();
    const width = bar.offsetWidth;
    const height = bar.offsetHeight;
    const mid = (start.left + end.right) / 2 / rect;
    const left = Math.max(GAP, Math.min(mid - width / 2, innerWidth / pointer - width - GAP));
    const above = start.top / rect - height - GAP;
    bar.style.left = left + 'px';
    bar.style.top = (above > GAP ? above : end.bottom / rect + GAP) + 'px';
  }

  clearFormatting() {
    this.editor.chain().focus().unsetAllMarks().clearNodes().run();
  }

  // The native menu in place of the system's.
  async contextMenu(event) {
    event.preventDefault();
    const { editor } = this;
    const active = (name) => editor.isActive(name);
    const items = [
      { item: 'Cut' },
      { item: 'Copy' },
      { item: 'Paste' },
      { item: 'SelectAll' },
      '-',
      { id: 'bold', text: 'Bold', accelerator: 'CmdOrCtrl+B', checked: active('bold') },
      { id: 'italic', text: 'Italic', accelerator: 'CmdOrCtrl+I', checked: active('italic') },
      {
        id: 'underline',
        text: 'Underline',
        accelerator: 'CmdOrCtrl+U',
        checked: active('underline'),
      },
      {
        id: 'link',
        text: active('link') ? 'Edit Link…' : 'Add Link…',
        accelerator: 'CmdOrCtrl+K',
      },
      '-',
      { id: 'bulletList', text: 'Bulleted List', checked: active('bulletList') },
      { id: 'orderedList', text: 'Numbered List', checked: active('orderedList') },
      { id: 'blockquote', text: 'Quote', checked: active('blockquote') },
      '-',
      { id: 'clear', text: 'Clear Formatting' },
    ];
    const picked = await popupMenu(items, event);
    if (picked === 'link') this.startLink();
    else if (picked === 'clear') this.clearFormatting();
    else if (toggles[picked]) toggles[picked](editor.chain().focus()).run();
  }
}
