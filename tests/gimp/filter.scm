; varnel's GIMP filter run in GIMP itself, for tests/gimp/filter.py: one gimp-console run
; for every case. Each `-b` of gimp-console is a fresh interpreter, so the driver loads
; tests/layered/layers.scm and this file and calls varnel-filter in one:
;   (varnel-filter "report.txt" "FOLDER" '(INPUT ...) '(CASE ...) '(REFUSAL ...))
; INPUT is (FILE SOURCE): FILE is opened once, its layer named Source and moved to (3, 2)
; of a larger canvas (so that offsets are checked) and exported as SOURCE, the pixels
; varnel then runs on. CASE is (NAME FILE HIGH BLEND LOW MASKS): the filter runs on a copy
; of FILE's image with HIGH and LOW in pixels; its LowFreq and HighFreq layers and GIMP's
; own merging of the visible stack become pages "NAME LowFreq", "NAME HighFreq" and
; "NAME merged" of FOLDER/gimp-PRECISION.tif, written once every case has run.
; REFUSAL is (NAME FILE COLORSPACE RED GREEN BLUE): settings the filter must refuse,
; adding nothing.
; The report's lines, tab-separated:
;   filter EXISTS                    whether GIMP found the filter's procedure (1 or 0)
;   input FILE PRECISION [WHY]       (GIMP's precision enum: 150 u8, 250 u16, 600 float
;                                     linear, 650 float perceptual; none when not opened)
;   case NAME
;   returned GROUP LOWFREQ HIGHFREQ  names of the layers the procedure returned
;   layer ... ALPHA X Y WIDTH HEIGHT MASK  (layers.scm's fields, then these; MASK: none,
;                                     white, or "not-white mean M stddev S")
;   merged X Y WIDTH HEIGHT          where the visible layers merged by GIMP lie
;   layers PATH                      the file of the case's pages
;   failed WHAT WHY                  (after the cases: an export of their pages failed)
;   refusal NAME REFUSED LAYERS-BEFORE LAYERS-AFTER SOURCE-VISIBLE-BEFORE AFTER WHY
; Layers come top first, as GIMP lists them, children after their group at DEPTH + 1.
; Exports are TIFF (file-tiff-save): it writes each precision's values as GIMP holds them
; (8 and 16 bit codes, 32-bit float, linear or not), colour unassociated from alpha, every
; layer of the image as a page named after it. The image's profile is dropped first (no
; conversion): with a linear one attached the exporter would store linear light.

(define (varnel-one-line text)
  (list->string (map (lambda (c) (if (or (char=? c #\newline) (char=? c #\tab)) #\space c))
                     (string->list text))))

; The error a PDB call raised, kept for the report: Script-Fu's catch drops it.
(define varnel-error "")
(define (varnel-try thunk)
  (let ((saved *error-hook*))
    (set! varnel-error "")
    (set! *error-hook*
          (lambda args
            (set! varnel-error (varnel-one-line (apply string-append
                                                       (map (lambda (x) (if (string? x) x (string-append " " (atom->string x)))) args))))
            (set! *error-hook* saved)
            (apply saved args)))
    (let ((result (catch #f (thunk))))
      (set! *error-hook* saved)
      result)))

; A mask is white when every value lies in the histogram's top bin (1.0) and they do not spread.
(define (varnel-mask layer)
  (let ((mask (car (gimp-layer-get-mask layer))))
    (if (= mask -1)
        "none"
        (let* ((all (gimp-drawable-histogram mask HISTOGRAM-VALUE 0.0 1.0))
               (top (gimp-drawable-histogram mask HISTOGRAM-VALUE 1.0 1.0)))
          (if (and (= (nth 5 top) 1.0) (= (nth 1 all) 0.0))
              "white"
              (string-append "not-white mean " (number->string (nth 0 all))
                             " stddev " (number->string (nth 1 all))))))))

;; What the report adds to each layer's line (see layers.scm): ALPHA X Y WIDTH HEIGHT MASK.
(define (varnel-filter-fields item)
  (let ((offsets (gimp-drawable-offsets item)))
    (list (if (varnel-true? (gimp-drawable-has-alpha item)) 1 0)
          (car offsets) (cadr offsets)
          (car (gimp-drawable-width item)) (car (gimp-drawable-height item))
          (varnel-mask item))))

(define (varnel-count-items items)
  (apply + (map (lambda (item)
                  (+ 1 (if (varnel-true? (gimp-item-is-group item))
                           (varnel-count-items (vector->list (cadr (gimp-item-get-children item))))
                           0)))
                items)))

(define (varnel-count image)
  (varnel-count-items (vector->list (cadr (gimp-image-get-layers image)))))

;; Layers' own pixels, masks left out, as the pages of one TIFF (bottom first, named as
; given), through an image of the same precision that holds nothing else: the exporter
; writes every layer of an image as a page. One export for many layers, since each call
; of an exporter starts a plug-in process, which is most of this test's time.
(define (varnel-pages image)
  (car (gimp-image-new-with-precision (car (gimp-image-width image)) (car (gimp-image-height image))
                                      RGB (car (gimp-image-get-precision image)))))

; The cases' pages, one image per precision, exported when every case has run.
(define varnel-page-sets '())
(define (varnel-page-set folder image)
  (let* ((precision (car (gimp-image-get-precision image)))
         (known (assoc precision varnel-page-sets)))
    (if known
        (cdr known)
        (let ((set (list (varnel-pages image)
                         (string-append folder "/gimp-" (number->string precision) ".tif"))))
          (set! varnel-page-sets (cons (cons precision set) varnel-page-sets))
          set))))

(define (varnel-page pages layer name)
  (let ((pixels (car (gimp-layer-new-from-drawable layer pages))))
    (gimp-image-insert-layer pages pixels 0 0)
    (if (not (= (car (gimp-layer-get-mask pixels)) -1))
        (gimp-layer-remove-mask pixels MASK-DISCARD))
    (gimp-item-set-name pixels name)
    (gimp-item-set-visible pixels TRUE)
    (gimp-layer-set-offsets pixels 0 0)
    (gimp-layer-set-mode pixels LAYER-MODE-NORMAL)))

(define (varnel-save pages out)
  (file-tiff-save RUN-NONINTERACTIVE pages (vector-ref (cadr (gimp-image-get-layers pages)) 0) out out 0)
  (gimp-image-delete pages))

; The picture GIMP shows: the hidden top-level layers removed, the visible ones merged
; over the smallest area that holds them, a group the merge leaves merged on its own.
(define (varnel-merge port image)
  (for-each (lambda (item)
              (if (not (varnel-true? (gimp-item-get-visible item)))
                  (gimp-image-remove-layer image item)))
            (vector->list (cadr (gimp-image-get-layers image))))
  (let ((merged (car (gimp-image-merge-visible-layers image EXPAND-AS-NECESSARY))))
    (if (varnel-true? (gimp-item-is-group merged))
        (set! merged (car (gimp-image-merge-layer-group image merged))))
    (let ((offsets (gimp-drawable-offsets merged)))
      (varnel-line port (list "merged" (car offsets) (cadr offsets)
                              (car (gimp-drawable-width merged)) (car (gimp-drawable-height merged)))))
    merged))

; The input's one layer, named Source, at (3, 2) of a canvas larger by 7 x 5.
(define (varnel-open input)
  (let* ((image (car (gimp-file-load RUN-NONINTERACTIVE input input)))
         (source (vector-ref (cadr (gimp-image-get-layers image)) 0)))
    (gimp-item-set-name source "Source")
    (gimp-image-resize image (+ (car (gimp-image-width image)) 7) (+ (car (gimp-image-height image)) 5) 3 2)
    (gimp-image-set-color-profile image 0 #())
    image))

; Each input is opened once; every case runs on a copy of it.
(define varnel-opened '())

(define (varnel-input port i)
  (let ((image (varnel-try (lambda () (varnel-open (car i))))))
    (if (not image)
        (varnel-line port (list "input" (car i) "none" varnel-error))
        (begin
          (set! varnel-opened (cons (cons (car i) image) varnel-opened))
          (varnel-line port (list "input" (car i) (car (gimp-image-get-precision image))))
          (let ((pages (varnel-pages image)))
            (varnel-page pages (vector-ref (cadr (gimp-image-get-layers image)) 0) "Source")
            (varnel-save pages (cadr i)))))))

(define (varnel-copy input)
  (let ((opened (assoc input varnel-opened)))
    (if opened
        (let ((image (car (gimp-image-duplicate (cdr opened)))))
          (list image (vector-ref (cadr (gimp-image-get-layers image)) 0)))
        #f)))

(define (varnel-case port folder c)
  (let ((copy (varnel-copy (nth 1 c))))
    (varnel-line port (list "case" (nth 0 c)))
    (if copy
        (let* ((image (car copy)) (source (cadr copy))
               (made (varnel-try
                       (lambda ()
                         (plug-in-varnel-separate RUN-NONINTERACTIVE image source
                                                  0 1 1 1 (nth 2 c) (nth 3 c) (nth 4 c) 1 1 1 (nth 5 c))))))
          (if (not made)
              (begin (varnel-line port (list "failed" "filter" varnel-error))
                     (varnel-tree port image varnel-filter-fields))
              (begin
                (varnel-line port (cons "returned" (map (lambda (item) (car (gimp-item-get-name item))) made)))
                (varnel-tree port image varnel-filter-fields)
                (let* ((set (varnel-page-set folder image)) (pages (car set)) (name (nth 0 c)))
                  (varnel-page pages (nth 1 made) (string-append name " LowFreq"))
                  (varnel-page pages (nth 2 made) (string-append name " HighFreq"))
                  (if (varnel-try (lambda ()
                                    (varnel-page pages (varnel-merge port image) (string-append name " merged"))
                                    #t))
                      (varnel-line port (list "layers" (cadr set)))
                      (varnel-line port (list "failed" "merge" varnel-error))))))
          (gimp-image-delete image)))))

(define (varnel-refusal port r)
  (let ((copy (varnel-copy (nth 1 r))))
    (if copy
        (let* ((image (car copy)) (source (cadr copy))
               (before (varnel-count image))
               (visible (if (varnel-true? (gimp-item-get-visible source)) 1 0))
               (made (varnel-try
                       (lambda ()
                         (plug-in-varnel-separate RUN-NONINTERACTIVE image source
                                                  (nth 2 r) 1 1 1 4.0 1.0 12.0 (nth 3 r) (nth 4 r) (nth 5 r) 0)))))
          (varnel-line port (list "refusal" (nth 0 r) (if made 0 1) before (varnel-count image) visible
                                  (if (varnel-true? (gimp-item-get-visible source)) 1 0) varnel-error))
          (gimp-image-delete image)))))

(define (varnel-filter report folder inputs cases refusals)
  (let ((port (open-output-file report)))
    (varnel-line port (list "filter" (car (gimp-procedural-db-proc-exists "plug-in-varnel-separate"))))
    (for-each (lambda (i) (varnel-input port i)) inputs)
    (for-each (lambda (c) (varnel-case port folder c)) cases)
    (for-each (lambda (set)
                (if (not (varnel-try (lambda () (varnel-save (cadr set) (caddr set)) #t)))
                    (varnel-line port (list "failed" "export" varnel-error))))
              varnel-page-sets)
    (for-each (lambda (r) (varnel-refusal port r)) refusals)
    (for-each (lambda (opened) (gimp-image-delete (cdr opened))) varnel-opened)
    (close-output-port port)))
